#pragma once
// The interface texts of kdura: every text of its windows, menus, buttons and
// message boxes comes from the process-wide translation table, loaded from the
// compiled-in resource ":/interlang" (English, Spanish and French).
//
// Use kdura::tr and kdura::tr_tag always qualified. Inside a QObject an
// unqualified tr names QObject::tr; it takes a narrow string, so a call with a
// key (a UTF-16 string, e.g. a kdura::text_keys constant) does not compile
// there instead of quietly returning the key.
//
// Errors: a key that the loaded table lacks, or a key without a text in the
// selected language, throws std::runtime_error "interlang translation not
// found for key '<key>'"; the windows show it. Before anything was loaded
// every key translates to itself.
#include <kdbase/wstring.h>

namespace kdura {

// Loads ":/interlang" into the process-wide table (adding to what it holds)
// and selects language, the LANGUAGE setting: its code, or empty for the
// user's locale; a language that the table lacks selects the table's first
// (English). False when the resource could not be read as a table; the
// lookups then answer with their keys.
bool load_texts(const corvo::wstring& language);

// Both also switch Qt's own texts (standard buttons, file list headers) to the
// selected language when an application object exists and the system has
// Qt's translations for it.

// Selects another language of the loaded table, as load_texts does.
void select_language(const corvo::wstring& language);

// The code of the selected language ("en", "es", "fr").
corvo::wstring current_language();

// The text of key in the selected language.
corvo::wstring tr(const corvo::wstring& key);

// The text of key with every "%(tag)" replaced by value (the product name, a
// number of items or seconds, or the version).
corvo::wstring tr_tag(const corvo::wstring& key, const corvo::wstring& value);

}  // namespace kdura

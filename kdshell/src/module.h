#pragma once
// What the whole extension shares: the count of live objects, the module's
// folder, its translation table and language, the facts the menu depends
// on, and the web pages. The file manager may call in from any thread: every
// piece of shared state here is atomic or guarded.
#include <atomic>
#include <string>

#include <kdbase/wstring.h>

namespace kdshell {

// The three menus, by the class the file manager created.
enum class shell_menu_kind : int { background = 0, files = 1, drives = 2 };

// ---- object count ----
int live_object_count();
void object_created();
void object_destroyed();

// ---- module start-up, language and texts ----
// At load: remembers the library's folder; module is any address inside it.
void attach_module(const void* module);
// Loads the compiled-in table, once per process, at the first request for a
// class object. Not at load: the table's teardown at exit needs the locale
// record, which must therefore be set up before the table is.
void load_shell_translations();
bool translations_loaded();
// The library's folder with its trailing "/", empty when unknown.
corvo::wstring module_folder();
// "Langcode" of the user's registration; empty when missing or unreadable.
corvo::wstring read_language_code();
// Chooses the language again from "Langcode"; failures keep the old choice.
void select_language();
corvo::wstring tr(const corvo::wstring& key);
corvo::wstring tr_tag(const corvo::wstring& key, const corvo::wstring& value);

inline constexpr char16_t product_name[] = u"Klendura";

// ---- what the menu asks of the system; tests replace it ----
class shell_facts {
public:
    virtual ~shell_facts() = default;
    virtual int elevation();  // kdura::elevation_state
    virtual bool on_system_drive(const corvo::wstring& path);
    // Tells the user, as the desktop's programs do: a notification.
    virtual void tell_user(const corvo::wstring& text);
};
shell_facts& facts();
void set_facts(shell_facts* replacement);  // nullptr: the system's

// ---- web pages ----
std::string version_id();  // "402800"
std::string help_url();
std::string update_url();
// Opens the page in the user's browser through the desktop's opener. A page
// that did not open is told to the user (tell_user) with the text of
// not_opened_key, in the menu's language, the page's address its tag. The
// opener may run until the browser ends: its end is waited for on a thread
// of its own, which keeps the library loaded. False when the opener could
// not run at all (told at once).
bool open_page(const std::string& url, const char16_t* not_opened_key);

}  // namespace kdshell

#pragma once
// What the text conversions need from the character database (internal).
#include <kdbase/wstring.h>

namespace corvo::detail {

// Applies the normalisation bits 0x100 / 0x200 of a conversion mode to text.
void normalise_for_mode(wstring& text, int mode);

// Whether the unit's general category is Mn (nonspacing mark).
bool is_nonspacing_mark(char16_t unit);

}  // namespace corvo::detail

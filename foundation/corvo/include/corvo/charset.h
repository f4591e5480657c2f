#pragma once
// Conversions between narrow bytes in a numbered charset and wide text
// (UTF-16), the lossless file-name codec, and UTF-16 / UTF-32 arrays.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kdbase/wstring.h>

namespace corvo {

// Charset ids. 0 and 26846 are UTF-8 on this platform.
enum charset_id : int {
    charset_user = 0,  // the user's charset (locale_info::charset)
    charset_utf8 = 1,
    charset_us_ascii = 2,
    charset_iso_8859_1 = 3,  // 4..11: ISO-8859-2 .. ISO-8859-9
    charset_iso_8859_15 = 12,
    charset_iso_8859_16 = 13,
    charset_windows_1250 = 14,  // 14..20: windows-1250 .. windows-1256
    charset_ibm_850 = 21,
    charset_none = 22,       // answer of charset_of_codepage when no table fits
    charset_system = 26846,  // the system's code page
};

// Low byte of a conversion mode: what happens to bad input.
enum conversion_bad_input : int {
    convert_replace = 0,        // the caller's replacement (nothing when it is 0)
    convert_stop = 1,           // stop; keep what was converted so far
    convert_fail_empty = 2,     // the whole result is empty
    convert_substitute = 3,     // U+FFFD when decoding, 0x1A when encoding
    convert_hex = 4,            // "xHH" when decoding, "xHHHH" / "xHHHHHH" when encoding
    convert_low_surrogate = 5,  // decoding: U+DC00 + byte; encoding: nothing
    convert_byte_value = 6,     // decoding UTF-8: the unit of the byte's value; else nothing
};

// Option bits of a conversion mode.
enum conversion_flags : int {
    convert_nfc = 0x100,               // normalise the wide side to NFC
    convert_nfd = 0x200,               // to NFD (ignored with convert_nfc)
    convert_drop_nonspacing = 0x1000,  // encoding: drop nonspacing marks that cannot be written
    convert_escaped_bytes = 0x2000,    // encoding: U+DC00..U+DCFF become their low byte
    convert_ascii_fallback = 0x4000,   // encoding: fold to an ASCII look-alike when possible
};

// Encoding results of guess_text_encoding.
enum text_encoding_guess : int {
    guess_ascii = 0,
    guess_8bit = 1,
    guess_utf8 = 2,
    guess_utf16_be = 3,
    guess_utf16_le = 4,
    guess_utf32_be = 5,
    guess_utf32_le = 6,
    guess_nothing = 7,
};

// Both throw std::invalid_argument "invalid conversion" for an unknown id.
// bad is set when bad input was met and handled by the mode.
wstring to_wide(std::string_view text, bool& bad, int charset, int mode, char16_t replacement);
std::string to_narrow(const wstring& text, bool& bad, int charset, int mode, char replacement);
wstring to_wide_text(std::string_view text, int charset, int mode, char16_t replacement);
std::string to_narrow_text(const wstring& text, int charset, int mode, char replacement);
// to_narrow_text(text, charset_utf8, 0, replacement)
std::string to_utf8_text(const wstring& text, char replacement);

// Recodes between ids 0..21 (others: "invalid conversion"); equal ids return the text as it is.
std::string recode_text(std::string_view text, bool& bad, int from_charset, int to_charset, int mode, char replacement);

// Windows code page number to charset id; charset_none when no table charset corresponds.
int charset_of_codepage(int codepage);

// Guess of a byte block's encoding (text_encoding_guess).
int guess_text_encoding(const void* data, std::size_t length);

// Number of UTF-32 values, written to out (at most capacity) or, with out null, needed.
// Throws std::invalid_argument "invalid pointer" for null units with a count.
std::size_t utf16_to_utf32(const char16_t* units, std::size_t count, std::uint32_t* out, std::size_t capacity);
std::size_t to_utf32_buffer(const wstring& text, std::uint32_t* out, std::size_t capacity);
std::vector<std::uint32_t> wide_to_utf32_units(const wstring& text);
// Values above U+10FFFF become the replacement unit; null values with a count throw "invalid pointer".
wstring utf32_to_wide(const std::uint32_t* values, std::size_t count, char16_t replacement);
wstring utf32_bytes_to_wide(const void* data, std::size_t length, char16_t replacement);
std::vector<std::uint16_t> wide_to_utf16_units(const wstring& text, char16_t replacement);
wstring utf16_units_to_wide(const std::uint16_t* units, std::size_t count);
wstring utf16_bytes_to_wide(const void* data, std::size_t length);

// Lossless file-name codec. Valid UTF-8 decodes normally; every byte that is not
// part of a valid sequence (surrogate encodings included) becomes U+DC80..U+DCFF
// and encodes back to the same byte, so every name on disk round-trips.
// A NUL byte or unit throws std::invalid_argument "invalid argument"; a lone
// surrogate that does not stand for a byte cannot be encoded and throws
// std::invalid_argument "invalid conversion".
wstring file_name_to_wide(std::string_view bytes);
std::string file_name_to_bytes(const wstring& name);

}  // namespace corvo

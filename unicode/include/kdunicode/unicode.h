#pragma once
// The Unicode 5.1 character database, compiled in: properties of every code point,
// canonical composition pairs, algorithmic Hangul, and code point to UTF-16.
#include <kdbase/wstring.h>

#include <cstdint>

namespace kdunicode {

// General category codes: low byte the major class (0x01 letter, 0x02 mark,
// 0x04 number, 0x08 punctuation, 0x10 symbol, 0x20 separator, 0x00 other),
// high byte the member.
namespace category {
inline constexpr std::uint16_t Lu = 0x0101, Ll = 0x0201, Lt = 0x0301, Lm = 0x0401, Lo = 0x0001;
inline constexpr std::uint16_t Mn = 0x0102, Mc = 0x0202, Me = 0x0302;
inline constexpr std::uint16_t Nd = 0x0104, Nl = 0x0204, No = 0x0004;
inline constexpr std::uint16_t Pc = 0x0108, Pd = 0x0208, Ps = 0x0308, Pe = 0x0408, Pi = 0x0508, Pf = 0x0608,
                               Po = 0x0008;
inline constexpr std::uint16_t Sm = 0x0110, Sc = 0x0210, Sk = 0x0310, So = 0x0410;
inline constexpr std::uint16_t Zs = 0x0120, Zl = 0x0220, Zp = 0x0320;
inline constexpr std::uint16_t Cc = 0x0100, Cf = 0x0200, Cs = 0x0300, Co = 0x0400, Cn = 0x0000;
}  // namespace category

// Bidirectional class codes; 0 for a code point the database does not list.
namespace bidi {
inline constexpr std::uint8_t none = 0, L = 1, LRE = 2, LRO = 3, R = 4, AL = 5, RLE = 6, RLO = 7, PDF = 8, EN = 9,
                              ES = 10, ET = 11, AN = 12, CS = 13, NSM = 14, BN = 15, B = 16, S = 17, WS = 18, ON = 19;
}  // namespace bidi

// Decomposition type codes: 0 none, 1 canonical, then the compatibility tags.
namespace decomp_type {
inline constexpr std::uint8_t none = 0, canonical = 1, font = 2, no_break = 3, initial = 4, medial = 5, final = 6,
                              isolated = 7, circle = 8, super = 9, sub = 10, vertical = 11, wide = 12, narrow = 13,
                              small = 14, square = 15, fraction = 16, compat = 17;
}  // namespace decomp_type

// Property flags, one bit per binary property.
namespace property {
inline constexpr std::uint32_t ascii_hex_digit = 1u << 0, bidi_control = 1u << 1, dash = 1u << 2, diacritic = 1u << 3,
                               other_default_ignorable_code_point = 1u << 4, deprecated = 1u << 5, extender = 1u << 6,
                               hex_digit = 1u << 7, hyphen = 1u << 8, ideographic = 1u << 9,
                               ids_binary_operator = 1u << 10, ids_trinary_operator = 1u << 11, join_control = 1u << 12,
                               logical_order_exception = 1u << 13, unlisted = 1u << 14, other_alphabetic = 1u << 15,
                               other_grapheme_extend = 1u << 16, other_lowercase = 1u << 17, other_math = 1u << 18,
                               other_uppercase = 1u << 19, quotation_mark = 1u << 20, radical = 1u << 21,
                               soft_dotted = 1u << 22, sterm = 1u << 23, terminal_punctuation = 1u << 24,
                               unified_ideograph = 1u << 25, variation_selector = 1u << 26, pattern_syntax = 1u << 27,
                               white_space = 1u << 28;
}  // namespace property

// Options of decomposition and composition; the bits combine.
inline constexpr int keep_hangul = 1;      // Hangul syllables stay whole, jamo are not joined
inline constexpr int keep_cjk_compat = 2;  // U+F900..U+FAFF and U+2F800..U+2FA1F stay

// The properties of one code point, as answered by unicode_lookup.
struct unicode_record {
    std::uint32_t code_point = 0;
    // Simple lowercase mapping of an Lu letter, simple uppercase mapping of an Ll
    // letter; 0 otherwise.
    std::uint32_t case_mapping = 0;
    std::uint16_t general_category = category::Cn;
    std::uint8_t bidi_class = bidi::none;
    std::uint8_t decomposition_type = decomp_type::none;
    std::uint32_t property_flags = property::unlisted;
    std::uint8_t combining_class = 0;
    // Whole-number numeric value; -1 for none or a fraction.
    std::int32_t numeric_value = -1;
    // One-level decomposition mapping in UTF-16; a character with a numeric value
    // and no decomposition carries itself.
    corvo::wstring mapping;

    // The decomposition type, except that a Hangul syllable answers canonical.
    std::uint8_t decomposition_kind() const;
    // The one-level decomposition under the given option (keep_hangul,
    // keep_cjk_compat); the character itself when it does not decompose.
    corvo::wstring decomposition(int option) const;
};

// Fills the record for any 32-bit value (values above U+10FFFF get the record of
// an unlisted code point) and returns it.
unicode_record& unicode_lookup(unicode_record& record, std::uint32_t code_point);
// unicode_lookup of the low 16 bits, for single UTF-16 units.
unicode_record& unicode_lookup_bmp(unicode_record& record, std::uint32_t code_point);

// The primary composite of the two code points, or -1.
std::int32_t compose_pair(std::uint32_t first, std::uint32_t second, int option);

// The record's code point as one or two UTF-16 units (values outside the code
// space keep their low 16 bits).
corvo::wstring code_point_to_utf16(const unicode_record& record);

// u1 followed by those of u2, u3, u4 that are not 0.
corvo::wstring utf16_units(char16_t u1, char16_t u2 = 0, char16_t u3 = 0, char16_t u4 = 0);

}  // namespace kdunicode

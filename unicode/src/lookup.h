#pragma once
// Fast access to the generated records, for the library's own hot paths.
#include "tables.h"

#include <cstdint>

namespace kdunicode::detail {

inline constexpr std::uint32_t hangul_first = 0xAC00;
inline constexpr std::uint32_t hangul_count = 11172;

// The shared record of a code point; the unlisted record above U+10FFFF.
const tables::record_data& record_of(std::uint32_t code_point);

inline bool is_hangul_syllable(std::uint32_t cp) {
    return cp - hangul_first < hangul_count;
}
inline bool is_cjk_compat(std::uint32_t cp) {
    return (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}
// Conjoining vowels and trailing consonants: they join the syllable before them.
inline bool is_jamo_follower(std::uint32_t cp) {
    return (cp >= 0x1161 && cp <= 0x1175) || (cp >= 0x11A8 && cp <= 0x11C2);
}
// True when the code point may compose with a character before it under the option.
bool composes_with_previous(std::uint32_t cp, int option);

}  // namespace kdunicode::detail

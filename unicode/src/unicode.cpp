#include "lookup.h"

#include <kdunicode/unicode.h>

#include <algorithm>

namespace kdunicode {

namespace detail {

const tables::record_data& record_of(std::uint32_t code_point) {
    if (code_point > 0x10FFFF) return tables::records[0];
    const auto end = tables::runs + tables::run_count;
    const auto it = std::upper_bound(tables::runs, end, code_point,
                                     [](std::uint32_t cp, const tables::run& r) { return cp < r.first; });
    // runs[0] starts at 0, so `it` is never the first run.
    return tables::records[(it - 1)->record];
}

bool composes_with_previous(std::uint32_t cp, int option) {
    if ((option & keep_hangul) == 0 && is_jamo_follower(cp)) return true;
    const auto end = tables::composition_seconds + tables::composition_second_count;
    return cp <= 0xFFFF && std::binary_search(tables::composition_seconds, end, static_cast<char16_t>(cp));
}

}  // namespace detail

using detail::hangul_first;

unicode_record& unicode_lookup(unicode_record& record, std::uint32_t code_point) {
    const auto& d = detail::record_of(code_point);
    record.code_point = code_point;
    record.general_category = d.category;
    record.bidi_class = d.bidi;
    record.decomposition_type = d.decomposition_type;
    record.property_flags = d.flags;
    record.combining_class = d.combining_class;
    record.numeric_value = d.numeric;
    record.case_mapping = d.case_delta == 0 ? 0 : static_cast<std::uint32_t>(code_point + d.case_delta);
    record.mapping.clear();
    if (d.decomposition_type != decomp_type::none) {
        const auto end = tables::mappings + tables::mapping_count;
        const auto it =
            std::lower_bound(tables::mappings, end, code_point,
                             [](const tables::mapping_entry& m, std::uint32_t cp) { return m.code_point < cp; });
        if (it != end && it->code_point == code_point)
            record.mapping.assign(tables::mapping_pool + it->offset, it->length);
    } else if (d.numeric >= 0) {
        record.mapping = code_point_to_utf16(record);
    }
    return record;
}

unicode_record& unicode_lookup_bmp(unicode_record& record, std::uint32_t code_point) {
    return unicode_lookup(record, code_point & 0xFFFF);
}

std::uint8_t unicode_record::decomposition_kind() const {
    return detail::is_hangul_syllable(code_point) ? decomp_type::canonical : decomposition_type;
}

corvo::wstring unicode_record::decomposition(int option) const {
    if (!((option & keep_cjk_compat) && detail::is_cjk_compat(code_point)) && !mapping.empty()) return mapping;
    if (detail::is_hangul_syllable(code_point) && (option & keep_hangul) == 0) {
        const std::uint32_t s = code_point - hangul_first;
        corvo::wstring out;
        out += static_cast<char16_t>(0x1100 + s / 588);
        out += static_cast<char16_t>(0x1161 + (s % 588) / 28);
        if (s % 28 != 0) out += static_cast<char16_t>(0x11A7 + s % 28);
        return out;
    }
    return code_point_to_utf16(*this);
}

std::int32_t compose_pair(std::uint32_t first, std::uint32_t second, int option) {
    if (first <= 0xFFFF && second <= 0xFFFF) {
        const std::uint32_t key = (first << 16) | second;
        const auto end = tables::pairs + tables::pair_count;
        const auto it = std::lower_bound(tables::pairs, end, key,
                                         [](const tables::composition_pair& p, std::uint32_t k) { return p.key < k; });
        if (it != end && it->key == key) return static_cast<std::int32_t>(it->composite);
    }
    if ((option & keep_hangul) == 0) {
        if (first >= 0x1100 && first <= 0x1112 && second >= 0x1161 && second <= 0x1175)
            return static_cast<std::int32_t>(hangul_first + ((first - 0x1100) * 21 + (second - 0x1161)) * 28);
        if (detail::is_hangul_syllable(first) && (first - hangul_first) % 28 == 0 && second >= 0x11A8 &&
            second <= 0x11C2)
            return static_cast<std::int32_t>(first + (second - 0x11A7));
    }
    return -1;
}

corvo::wstring code_point_to_utf16(const unicode_record& record) {
    const std::uint32_t cp = record.code_point;
    if (cp >= 0x10000 && cp <= 0x10FFFF)
        return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    return corvo::wstring(1, static_cast<char16_t>(cp & 0xFFFF));
}

corvo::wstring utf16_units(char16_t u1, char16_t u2, char16_t u3, char16_t u4) {
    corvo::wstring out(1, u1);
    for (char16_t u : {u2, u3, u4})
        if (u != 0) out += u;
    return out;
}

}  // namespace kdunicode

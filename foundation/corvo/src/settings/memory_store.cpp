#include <corvo/memory_store.h>

#include <corvo/file_stream.h>
#include <corvo/memory_stream.h>
#include <corvo/number_text.h>
#include <corvo/path.h>
#include <corvo/strings.h>

#include <platform/store_file.h>

#include "atomic_file.h"

#include <cmath>
#include <exception>
#include <iterator>
#include <vector>

namespace corvo {

namespace {

// Counts at or above this cannot be real: each entry needs at least 12 bytes
// and a string may hold at most 0xA00000 bytes.
constexpr std::uint32_t max_binary_count = 53687091;

bool has_nul(const wstring& s) {
    return s.find(u'\0') != wstring::npos;
}

// Control characters other than a tab: line structure, or damage.
bool has_control(const wstring& s) {
    for (char16_t c : s)
        if (c < 32 && c != u'\t') return true;
    return false;
}

// The value text as the writer makes it: anything for "str" and "float" (a
// float's decimal separator is the writer's user's), the exact decimal text
// for "int", "0" or "1" for "bool".
bool written_form(const wstring& text, const setting_value& value) {
    switch (value.type) {
        case value_int:
            return text == int64_to_text(value.value.i);
        case value_bool:
            return text == u"0" || text == u"1";
        default:
            return true;
    }
}

// One string of the binary form; false when the data ends or the string does
// not fit in it.
bool read_field(stream& in, wstring& out) {
    return in.read_wstring(out, stream_string_limit) != 0;
}

}  // namespace

bool memory_store::find_value(const wstring& name, setting_value& out) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return false;
    out = it->second;
    return true;
}

bool memory_store::store_value(const wstring& name, const setting_value& value) {
    if (name.empty() || has_nul(name) || (value.type == value_str && has_nul(value.text))) return false;
    entries_[name] = value;
    dirty_ = true;
    return true;
}

bool memory_store::erase_value(const wstring& name) {
    if (entries_.erase(name) == 0) return false;
    dirty_ = true;
    return true;
}

bool memory_store::erase_values(bool& had) {
    had = !entries_.empty();
    entries_.clear();
    dirty_ = dirty_ || had;
    return true;
}

bool memory_store::value_names(wstring_list& out) {
    out.clear();
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return true;
}

void memory_store::replace_entries(entry_map&& entries) {
    const bool had = !entries_.empty();
    entries_ = std::move(entries);
    dirty_ = false;
    values_replaced(had);
}

void memory_store::reset() {
    entries_.clear();
    dirty_ = false;
    reset_flags(false);
}

bool memory_store::write_binary(stream& out) {
    try {
        if (!out.can_write()) return false;
        bool ok = out.write_u32(settings_binary_magic) == 4 &&
                  out.write_u32(static_cast<std::uint32_t>(entries_.size())) == 4;
        for (auto it = entries_.begin(); ok && it != entries_.end(); ++it) {
            wstring text;
            if (!it->second.to_text(text)) continue;
            out.write_wstring(it->first);
            out.write_wstring(value_type_name(it->second.type));
            ok = out.write_wstring(text) == 4 + 2 * text.size();
        }
        if (ok) dirty_ = false;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool memory_store::read_binary(stream& in) {
    try {
        if (!in.can_read() || in.remaining() <= 0) return false;
        std::uint32_t magic = 0, count = 0;
        if (in.read_u32(magic) != 4 || magic != settings_binary_magic) return false;
        if (in.read_u32(count) != 4 || count >= max_binary_count) return false;
        entry_map read;
        for (std::uint32_t i = 0; i < count; ++i) {
            wstring name, type_name, text;
            if (!read_field(in, name) || !read_field(in, type_name) || !read_field(in, text)) return false;
            // An empty name ends the entries, but only where the data ends.
            if (name.empty()) break;
            setting_value record;
            if (has_nul(name) || has_nul(text) || !parse_setting_value(text, value_type_from_name(type_name), record) ||
                !written_form(text, record))
                return false;
            // Written in name order: a name out of order (or twice) is damage.
            if (!read.empty() && !(std::prev(read.end())->first < name)) return false;
            read.emplace_hint(read.end(), std::move(name), std::move(record));
        }
        if (in.remaining() != 0) return false;
        replace_entries(std::move(read));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool memory_store::write_text(stream& out, bool with_types) {
    try {
        if (!out.can_write()) return false;
        bool ok = true;
        for (auto it = entries_.begin(); ok && it != entries_.end(); ++it) {
            wstring text;
            if (!it->second.to_text(text)) continue;
            ok = out.write_line_w(make_setting_line(it->first, text, with_types ? it->second.type : value_none)) > 0;
        }
        if (ok) dirty_ = false;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool memory_store::read_text(stream& in, int* line) {
    int number = 0;
    if (line) *line = 0;
    auto bad = [&] {
        if (line) *line = number;
        return false;
    };
    try {
        if (!in.can_read() || in.remaining() <= 0) return false;
        entry_map read;
        while (in.remaining() > 0) {
            ++number;
            wstring text;
            // Nothing read while bytes remain: a character cut off at the end.
            if (in.read_line_w(text) == 0) return bad();
            // A line of NULs is a zeroed block, not an empty line.
            if (has_control(text)) return bad();
            wstring l = trimmed_w(text, true, false);
            if (l.empty() || l[0] == u'#' || l[0] == u'[' || l.compare(0, 2, u"//") == 0) continue;
            wstring name, value;
            value_type type = split_setting_line(l, name, value);
            setting_value record;
            if (!parse_setting_value(value, type, record)) return bad();
            read[name] = record;  // a repeated name replaces the earlier entry
        }
        replace_entries(std::move(read));
        return true;
    } catch (const std::exception&) {
        return bad();
    }
}

bool memory_store::read_any(seekable_stream& in, int* line, bool& text_form) {
    text_form = false;
    if (line) *line = 0;
    try {
        if (!in.can_read()) return false;
        // Nothing to read is an empty set, not an error.
        if (in.remaining() <= 0) return true;
        const std::uint64_t start = in.position();
        std::uint32_t magic = 0;
        const bool binary = in.read_u32(magic) == 4 && magic == settings_binary_magic;
        in.seek(static_cast<std::int64_t>(start), seek_begin);
        // A damaged binary file is never read as text.
        if (binary) return read_binary(in);
        if (!in.detect_text(2048)) return false;
        text_form = true;
        return read_text(in, line);
    } catch (const std::exception&) {
        return false;
    }
}

bool memory_store::read(seekable_stream& in, int* line) {
    bool text_form = false;
    return read_any(in, line, text_form);
}

bool memory_store::load(const wstring& path, int* line) {
    if (line) *line = 0;
    try {
        std::vector<std::uint8_t> bytes;
        if (platform::store_file::read(to_narrow_default(path), settings_file_max_size, bytes) != 0) return false;
        memory_stream in;
        if (!bytes.empty()) in.write(bytes.data(), bytes.size());
        in.rewind();
        return read(in, line);
    } catch (const std::exception&) {
        return false;
    }
}

bool memory_store::save(const wstring& path) {
    const bool was_dirty = dirty_;
    if (detail::write_file_atomically(path, 0600, [this](seekable_stream& out) { return write_binary(out); }) == 0)
        return true;
    if (was_dirty) mark_dirty();
    return false;
}

bool memory_store::text_form_can_hold() const {
    for (const auto& [name, e] : entries_) {
        if (name.empty() || trimmed_w(name) != name || has_control(name)) return false;
        // A "." would be read as the start of a type suffix, "=" as the end of the name.
        if (name.find_first_of(u".=") != wstring::npos) return false;
        if (name[0] == u'#' || name[0] == u'[' || name.compare(0, 2, u"//") == 0) return false;
        wstring text;
        if (!e.to_text(text)) continue;
        if (trimmed_w(text) != text || has_control(text)) return false;
    }
    return reads_back_as_utf16_le();
}

// The text form is written as UTF-16LE units without a byte-order mark and a
// reader guesses its encoding from the first 2048 bytes: text whose units
// mostly end in a zero byte (U+4E00, U+AC00, ...) looks big-endian there, and
// a first name starting with U+FEFF looks like a byte-order mark. Such a file
// could not be read back, so it must be written in the binary form.
bool memory_store::reads_back_as_utf16_le() const {
    constexpr std::size_t probe_bytes = 2048;
    try {
        memory_stream probe;
        for (auto it = entries_.begin(); it != entries_.end() && probe.size() < probe_bytes; ++it) {
            wstring text;
            if (it->second.to_text(text)) probe.write_line_w(make_setting_line(it->first, text, it->second.type));
        }
        if (probe.size() == 0) return true;  // nothing to misread
        probe.rewind();
        return probe.detect_text(static_cast<int>(probe_bytes)) && probe.position() == 0 &&
               probe.text_encoding() == encoding_utf16 && probe.byte_order() != byte_order_big;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace corvo

#pragma once
// The in-memory settings set: entries ordered by name (with the flags of
// settings_base), and a dirty flag that tells whether the entries differ from
// what was last read from or written to a stream. It also reads and writes
// the two forms of a ".cfg" file:
//   binary: u32 magic 0x03FAFC00, u32 entry count, then per entry three
//           length-prefixed wide strings: name, type name, value text;
//   text:   one line per entry, name.type=value; empty lines and lines
//           starting with "#", "[" or "//" are skipped.
#include <map>

#include <corvo/settings.h>
#include <corvo/stream.h>

namespace corvo {

inline constexpr std::uint32_t settings_binary_magic = 0x03FAFC00;

class memory_store : public settings_base {
public:
    memory_store() = default;

    bool is_dirty() const { return dirty_; }
    // A form that was written but did not reach its file: still to be saved.
    void mark_dirty() { dirty_ = true; }

    // The readers take a stream whole or not at all: a damaged form leaves
    // the store as it was and returns false. On success the entries are
    // replaced, every entry is modified and the store is clean.
    //
    // The binary form must be exactly what the writer makes: known type
    // names, names in strictly rising order, integer and bool values in their
    // written form, no NUL unit, every string within the data and nothing
    // after the last entry (or after an entry with an empty name, which ends
    // the entries early).
    bool read_binary(stream& in);
    bool write_binary(stream& out);
    // A line holding a NUL or another control character (a tab excepted) is
    // a bad line, as is a character cut off at the end. line (optional)
    // receives the 1-based number of a bad line, 0 when the stream held
    // nothing.
    bool read_text(stream& in, int* line);
    bool write_text(stream& out, bool with_types);
    // Either form: data that starts with the binary magic is read as the
    // binary form only; other data's text encoding is detected. Nothing to
    // read is an empty set.
    bool read(seekable_stream& in, int* line);
    // Only a regular file is read; one as large as no settings file is, is
    // refused.
    bool load(const wstring& path, int* line);
    // Writes the binary form through a temporary file that replaces the file
    // only when it was written completely.
    bool save(const wstring& path);

    // Whether the text form can keep every entry as it is: names without
    // ".", "=", control characters or outer spaces that do not start like a
    // comment, values without control characters (tabs inside excepted) or
    // outer spaces, and text that a reader takes for UTF-16LE again.
    bool text_form_can_hold() const;

protected:
    // A memory store is always open and writable; a store that keeps its
    // values in a file says when they may be read and changed.
    bool values_open() override { return true; }
    bool values_writable() override { return true; }
    bool find_value(const wstring& name, setting_value& out) override;
    // Refuses an empty name and a NUL unit in a name or a text: neither form
    // could keep it.
    bool store_value(const wstring& name, const setting_value& value) override;
    bool erase_value(const wstring& name) override;
    bool erase_values(bool& had) override;
    int value_count() override { return static_cast<int>(entries_.size()); }
    bool value_names(wstring_list& out) override;

    // Either form (see read); text_form tells which one was read.
    bool read_any(seekable_stream& in, int* line, bool& text_form);
    // Empties the store and its flags, as a new store.
    void reset();

private:
    using entry_map = std::map<wstring, setting_value>;
    bool reads_back_as_utf16_le() const;
    void replace_entries(entry_map&& entries);

    entry_map entries_;
    bool dirty_ = false;
};

// The largest settings file that is read; no real one comes near it.
inline constexpr std::size_t settings_file_max_size = 64u << 20;

}  // namespace corvo

#pragma once
// The translation table: for each text key one text per language code, the
// languages in the order they first appear, and the selected language. A
// table is filled between begin() and end() from streams in the binary form
// or the line-oriented text form (KEY:, LANG:, TEXT: and continuation lines).
#include <map>
#include <memory>

#include <corvo/stream.h>
#include <kdbase/wstring.h>

namespace corvo {

inline constexpr int interlang_empty = 0;
inline constexpr int interlang_loading = 1;
inline constexpr int interlang_ready = 2;

inline constexpr std::uint32_t interlang_magic = 0x01FFFE00;

class interlang {
public:
    interlang();
    virtual ~interlang();
    interlang(const interlang&) = delete;
    interlang& operator=(const interlang&) = delete;

    // The process-wide table, built on first use.
    static interlang& instance();

    // Starts a load or a change of language; throws "invalid state" while loading.
    void begin();
    // The binary form, else the text form, added to the table; never throws
    // for bad data. A load or read that fails leaves the table as it was
    // before it began: nothing of a damaged table is taken.
    bool load(seekable_stream& in);
    bool read_binary(stream& in);
    // line (optional): the 1-based number of a bad line, -1 when nothing
    // could be read.
    bool read_text(seekable_stream& in, int* line);
    void add_entry(const wstring& text);
    void set_language(const wstring& requested, const wstring& fall_back);
    // Chooses the language: the requested one, else the fall-back, else the
    // table's first.
    void end();

    // The text of key in language (empty: the selected one). A missing key or
    // language throws std::runtime_error unless the table is lenient; with
    // nothing loaded every key translates to itself.
    wstring translate(const wstring& key, const wstring& language = {}) const;
    // translate, then every "%(tag)" replaced by value.
    wstring translate_tag(const wstring& key, const wstring& value, const wstring& language = {}) const;
    int languages(wstring_list& out) const;
    bool has_language(const wstring& code) const;
    void clear();
    void reset();
    void set_lenient(bool lenient) { lenient_ = lenient; }

    int state() const { return state_; }
    wstring current_language() const { return current_; }

private:
    using table_type = std::map<wstring, std::map<wstring, wstring>>;
    class read_scope;

    std::unique_ptr<table_type> table_;
    wstring_list languages_;
    wstring current_;
    wstring fall_back_;
    wstring loading_key_;
    wstring loading_language_;
    int state_ = interlang_empty;
    bool lenient_ = false;
};

}  // namespace corvo

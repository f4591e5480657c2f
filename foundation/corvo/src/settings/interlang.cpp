/*
 * Keeps a single process-wide table of texts, looked up by key and then by language, and tracks
 * which languages it holds. Loading runs between begin() and end(), and set_language() and load()
 * may be called in between. load() tries the binary form and, failing that, the line-based text
 * form from the same start. Each reader works on the live table under a read_scope that puts the
 * earlier table back unless the read completes. A reader_scope restores the stream's format and
 * the loading key and language. end() picks the language in force, and translate() needs that
 * ready state once any table exists.
 */
#include <corvo/interlang.h>

#include <corvo/charset.h>
#include <corvo/locale_info.h>
#include <corvo/strings.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

namespace corvo {

namespace {

// Throws std::logic_error on any mismatch.
void require_state(int actual, int wanted) {
    if (actual != wanted) throw std::logic_error("invalid state");
}

wstring user_language() {
    return locale_info::instance().language_w();
}

// Restores a stream's format and the loading position when a reader ends.
class reader_scope {
public:
    // Copies the stream format and the loading key and language now, and the destructor writes
    // them back even after a successful read. Neither detect_text's changes nor the last key and
    // language outlive the reader.
    reader_scope(stream& s, wstring& key, wstring& language)
        : s_(s),
          key_(key),
          language_(language),
          saved_key_(key),
          saved_language_(language),
          encoding_(s.text_encoding()),
          order_(s.byte_order()),
          code_page_(s.code_page()) {}
    ~reader_scope() {
        s_.set_text_encoding(encoding_);
        s_.set_byte_order(order_);
        s_.set_code_page(code_page_);
        key_ = saved_key_;
        language_ = saved_language_;
    }
    reader_scope(const reader_scope&) = delete;
    reader_scope& operator=(const reader_scope&) = delete;

private:
    stream& s_;
    wstring& key_;
    wstring& language_;
    wstring saved_key_;
    wstring saved_language_;
    int encoding_;
    int order_;
    int code_page_;
};

// One "str" of the binary form: UTF-16LE units, or UTF-8 bytes.
bool read_table_string(stream& in, bool wide, wstring& out) {
    // A zero return from the stream's string read is taken as failure. Narrow strings are UTF-8
    // and are converted with U+FFFD for bad sequences.
    if (wide) return in.read_wstring(out, stream_string_limit) != 0;
    std::string bytes;
    if (in.read_string(bytes, stream_string_limit) == 0) return false;
    out = to_wide_text(bytes, charset_utf8, convert_substitute, u'\uFFFD');
    return true;
}

// A string shorter than the prefix compares unequal.
bool starts_with(const wstring& s, const char16_t* prefix) {
    return s.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

}  // namespace

// Keeps the table as a reader found it, and puts it back unless the reader
// kept what it read.
class interlang::read_scope {
public:
    // The table is deep-copied because readers add to the live table in place; a shared pointer
    // would be changed with it.
    explicit read_scope(interlang& t)
        : t_(t), table_(t.table_ ? std::make_unique<table_type>(*t.table_) : nullptr), languages_(t.languages_) {}
    ~read_scope() {
        if (kept_) return;
        t_.table_ = std::move(table_);
        t_.languages_ = std::move(languages_);
    }
    read_scope(const read_scope&) = delete;
    read_scope& operator=(const read_scope&) = delete;
    // Returns true so a reader can end with "return table.keep();".
    bool keep() {
        kept_ = true;
        return true;
    }

private:
    interlang& t_;
    std::unique_ptr<table_type> table_;
    wstring_list languages_;
    bool kept_ = false;
};

interlang::interlang() {
    reset();
}

interlang::~interlang() {
    try {
        clear();
    } catch (...) {
        // Nothing to report at exit.
    }
}

// A function-local static: the one instance is built on first use.
interlang& interlang::instance() {
    static interlang table;
    return table;
}

// Leaves the empty state with no table, and the current language set to the user's own.
void interlang::reset() {
    state_ = interlang_empty;
    lenient_ = false;
    table_.reset();
    languages_.clear();
    loading_key_.clear();
    loading_language_.clear();
    fall_back_.clear();
    current_ = user_language();
}

void interlang::clear() {
    table_.reset();
    languages_.clear();
    reset();
}

// From the ready state the existing table stays, so a further load adds to it. Calling begin twice
// without end throws.
void interlang::begin() {
    if (state_ == interlang_loading) throw std::logic_error("invalid state");
    state_ = interlang_loading;
    loading_key_.clear();
    loading_language_.clear();
}

// Both codes are trimmed and lowercased; an empty request falls back to the user's language.
void interlang::set_language(const wstring& requested, const wstring& fall_back) {
    require_state(state_, interlang_loading);
    wstring r = lower_w(trimmed_w(requested));
    current_ = r.empty() ? user_language() : r;
    fall_back_ = lower_w(trimmed_w(fall_back));
}

bool interlang::has_language(const wstring& code) const {
    return std::find(languages_.begin(), languages_.end(), code) != languages_.end();
}

// With no table the state goes back to empty, and translate() then returns keys unchanged.
void interlang::end() {
    require_state(state_, interlang_loading);
    if (!table_) {
        state_ = interlang_empty;
        return;
    }
    // With current "fr", languages {"en","de"} and fall-back "de", "de" is chosen; with fall-back
    // "it", "en", the first language loaded.
    if (!has_language(current_)) {
        current_ = fall_back_;
        if (!has_language(current_) && !languages_.empty()) current_ = languages_.front();
    }
    loading_key_.clear();
    loading_language_.clear();
    state_ = interlang_ready;
}

// The first entry creates the table. A repeated key and language replaces the earlier text, and
// languages keep the order they were first seen in.
void interlang::add_entry(const wstring& text) {
    if (loading_key_.empty() || loading_language_.empty()) throw std::logic_error("invalid state");
    if (!table_) {
        table_ = std::make_unique<table_type>();
        languages_.clear();
    }
    (*table_)[loading_key_][loading_language_] = text;
    if (!has_language(loading_language_)) languages_.push_back(loading_language_);
}

// With no table the key comes back without a state check. An empty translation also gives the key,
// and a missing one throws unless lenient_ is set.
wstring interlang::translate(const wstring& key, const wstring& language) const {
    if (!table_) return key;
    require_state(state_, interlang_ready);
    const wstring& lang = language.empty() ? current_ : language;
    auto k = table_->find(key);
    if (k != table_->end()) {
        auto t = k->second.find(lang);
        if (t != k->second.end()) return t->second.empty() ? key : t->second;
    }
    if (lenient_) return key;
    throw std::runtime_error("interlang translation not found for key '" + narrow_latin1(key) + "'");
}

// Replaces every "%(tag)" in the translation.
wstring interlang::translate_tag(const wstring& key, const wstring& value, const wstring& language) const {
    return replace_all_w(translate(key, language), u"%(tag)", value);
}

int interlang::languages(wstring_list& out) const {
    out = languages_;
    return static_cast<int>(out.size());
}

// The raw encoding is set before the binary attempt. If that fails, read_binary's scope has
// already undone its entries, and the text reader starts again from the saved position.
bool interlang::load(seekable_stream& in) {
    require_state(state_, interlang_loading);
    try {
        std::uint64_t start = in.position();
        in.set_text_encoding(encoding_raw);
        if (read_binary(in)) return true;
        in.seek(static_cast<std::int64_t>(start), seek_begin);
        return read_text(in, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

// Layout, little-endian: magic, version 1, a wide flag byte, two ignored strings and two reserved
// u32, then a key count. Each key has its key string, an entry count, an ignored string and a
// reserved u32. Each entry has language, text and an ignored string.
bool interlang::read_binary(stream& in) {
    require_state(state_, interlang_loading);
    read_scope table(*this);
    reader_scope scope(in, loading_key_, loading_language_);
    try {
        in.set_byte_order(byte_order_little);
        std::uint32_t magic = 0, version = 0, count = 0, reserved = 0;
        std::uint8_t wide = 0;
        if (in.read_u32(magic) != 4 || magic != interlang_magic) return false;
        if (in.read_u32(version) != 4 || version != 1) return false;
        if (in.read_u8(wide) != 1) return false;
        wstring ignored;
        if (!read_table_string(in, wide != 0, ignored) || !read_table_string(in, wide != 0, ignored)) return false;
        if (in.read_u32(reserved) != 4 || in.read_u32(reserved) != 4) return false;
        if (in.read_u32(count) != 4) return false;
        for (std::uint32_t k = 0; k < count; ++k) {
            wstring key;
            std::uint32_t entries = 0;
            if (!read_table_string(in, wide != 0, key)) return false;
            // add_entry takes the key and language from these members, so they are set first.
            loading_key_ = key;
            if (in.read_u32(entries) != 4 || !read_table_string(in, wide != 0, ignored) || in.read_u32(reserved) != 4)
                return false;
            for (std::uint32_t e = 0; e < entries; ++e) {
                wstring language, text;
                if (!read_table_string(in, wide != 0, language) || !read_table_string(in, wide != 0, text) ||
                    !read_table_string(in, wide != 0, ignored))
                    return false;
                loading_language_ = language;
                add_entry(text);
            }
        }
        return table.keep();
    } catch (const std::exception&) {
        return false;
    }
}

// Reads KEY:, LANG: and TEXT: lines. Other lines continue the last key or text, joined with a
// space. Blank lines and lines starting with # or // are skipped. On failure *line gets the line
// number, or -1 when the encoding cannot be found or there is no data.
bool interlang::read_text(seekable_stream& in, int* line) {
    require_state(state_, interlang_loading);
    int number = 0;
    if (line) *line = 0;
    read_scope table(*this);
    reader_scope scope(in, loading_key_, loading_language_);
    auto fail = [&](int at) {
        if (line) *line = at;
        return false;
    };
    try {
        // 8-bit text that is not UTF-8 is ISO-8859-1 when the user's own
        // charset cannot hold it (a UTF-8 or ASCII locale), as the
        // extension's table is.
        int user = locale_info::instance().charset();
        // The code page is set before detect_text so an 8-bit guess adjusts from it.
        in.set_code_page(user == charset_utf8 || user == charset_us_ascii ? charset_iso_8859_1 : charset_user);
        if (!in.detect_text(2048)) return fail(-1);
        loading_key_.clear();
        loading_language_.clear();

        enum directive { none, key, language, text };
        directive last = none;
        wstring pending_key, pending_language, pending_text;
        bool text_pending = false;

        while (in.remaining() > 0) {
            ++number;
            wstring raw;
            in.read_line_w(raw);
            wstring l = trimmed_w(raw);
            // Comments leave last unchanged, so a continuation may follow a comment.
            bool comment = l.empty() || l[0] == u'#' || starts_with(l, u"//");
            if (!comment) {
                if (starts_with(l, u"KEY:")) {
                    // A second KEY: while the first is still pending fails.
                    if (!pending_key.empty()) return fail(number);
                    pending_key = unescape_w(trimmed_w(l.substr(4), true, false));
                    last = key;
                } else if (starts_with(l, u"LANG:")) {
                    pending_language = trimmed_w(l.substr(5), true, false);
                    last = language;
                } else if (starts_with(l, u"TEXT:")) {
                    // A text is stored only when a later line is not part of it, so two TEXT:
                    // lines in a row fail.
                    if (text_pending) return fail(number);
                    pending_text = unescape_w(trimmed_w(l.substr(5), true, false));
                    text_pending = true;
                    last = text;
                } else if (last == key) {
                    if (pending_key.empty()) return fail(number);
                    pending_key += u" " + unescape_w(l);
                } else if (last == text) {
                    if (pending_text.empty()) return fail(number);
                    pending_text += u" " + unescape_w(l);
                } else {
                    return fail(number);
                }
            }
            // Lines before the first directive go no further.
            if (last == none) continue;
            // Fewer than 2 bytes left means no further UTF-16 unit: this is the last line.
            bool at_end = in.remaining() < 2;
            // A key given just before the last text of the data is the key of
            // that text: put it in force before the text is stored.
            if (last == text && !pending_key.empty()) {
                loading_key_ = pending_key;
                pending_key.clear();
            }
            // A pending text is stored under the key and language in force once a non-text line
            // follows, or at the end.
            if (last != text || at_end) {
                if (text_pending) {
                    if (loading_key_.empty() || loading_language_.empty()) return fail(number);
                    add_entry(pending_text);
                    pending_text.clear();
                    text_pending = false;
                }
                // After a KEY: line the key is held back, so continuation lines can extend it
                // before it comes into force.
                if (last == key && !at_end) continue;
            }
            if (!pending_key.empty()) {
                loading_key_ = pending_key;
                pending_key.clear();
            }
            if (last == language) {
                loading_language_ = pending_language;
                pending_language.clear();
            }
        }
        // No lines at all counts as failure, reported as -1.
        if (number == 0) return fail(-1);
        return table.keep();
    } catch (const std::exception&) {
        return fail(number == 0 ? -1 : number);
    }
}

}  // namespace corvo

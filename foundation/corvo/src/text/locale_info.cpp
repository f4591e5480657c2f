#include <corvo/locale_info.h>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <corvo/charset.h>

namespace corvo {

namespace {

std::mutex record_mutex;
std::unique_ptr<locale_info> record;

// Copies at most max_units units into a zero-filled array, never splitting a
// surrogate pair.
template <std::size_t N>
void copy_wide(char16_t (&target)[N], const wstring& value) {
    constexpr std::size_t max_units = N - 1;
    std::size_t n = value.size() < max_units ? value.size() : max_units;
    if (n < value.size() && n > 0 && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF) --n;
    std::fill(std::begin(target), std::end(target), u'\0');
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), target);
}

// Narrow copy in the record's charset; a value the charset cannot hold gives
// the fixed text. The copy is cut at a character boundary, never inside a
// multi-byte character.
template <std::size_t N>
void copy_narrow(char (&target)[N], const wstring& value, int charset, const char* fixed) {
    constexpr std::size_t max_bytes = N - 1;
    bool bad = false;
    std::string narrow = to_narrow(value, bad, charset == 0 ? charset_utf8 : charset, convert_substitute, '?');
    if (bad) narrow = fixed;
    std::size_t n = narrow.size() < max_bytes ? narrow.size() : max_bytes;
    if (n < narrow.size() && (charset == 0 || charset == charset_utf8)) {
        // Back up over continuation bytes to the start of the cut character.
        while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80) --n;
    }
    std::fill(std::begin(target), std::end(target), '\0');
    std::copy(narrow.begin(), narrow.begin() + static_cast<std::ptrdiff_t>(n), target);
}

// Text of the locale in its own codeset, as UTF-16; empty when unreadable.
wstring locale_text(const char* value, const char* codeset) {
    if (value == nullptr || *value == '\0') return {};
    const std::string in(value);
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(in.size() * 4 + 8, '\0');
    char* inp = const_cast<char*>(in.data());
    char* outp = out.data();
    std::size_t inleft = in.size();
    std::size_t outleft = out.size();
    const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return {};
    out.resize(out.size() - outleft);
    bool bad = false;
    wstring wide = to_wide(out, bad, charset_utf8, convert_fail_empty, 0);
    return bad ? wstring() : wide;
}

// Expands the shorthand conversions of a strftime picture.
std::string expand_picture(const std::string& picture) {
    std::string out;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == '%' && i + 1 < picture.size()) {
            const char c = picture[i + 1];
            if (c == 'D') {
                out += "%m/%d/%y";
                ++i;
                continue;
            }
            if (c == 'F') {
                out += "%Y-%m-%d";
                ++i;
                continue;
            }
            if (c == 'T') {
                out += "%H:%M:%S";
                ++i;
                continue;
            }
            if (c == 'R') {
                out += "%H:%M";
                ++i;
                continue;
            }
            if (c == 'r') {
                out += "%I:%M:%S %p";
                ++i;
                continue;
            }
        }
        out.push_back(picture[i]);
    }
    return out;
}

struct conversion {
    std::size_t begin;  // position of '%'
    std::size_t end;    // one past the conversion letter
    char letter;
};

std::vector<conversion> conversions_of(const std::string& picture) {
    std::vector<conversion> found;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < picture.size() && std::string_view("-_0^#EO123456789").find(picture[j]) != std::string_view::npos)
            ++j;
        if (j >= picture.size()) break;
        found.push_back({i, j + 1, picture[j]});
        i = j;
    }
    return found;
}

// The text between the first two conversions of a picture.
wstring separator_of(const std::string& picture, const char* codeset) {
    const auto found = conversions_of(picture);
    if (found.size() < 2) return {};
    return locale_text(picture.substr(found[0].end, found[1].begin - found[0].end).c_str(), codeset);
}

// "fr_FR.UTF-8@euro" -> "fr" and "FR".
void language_and_country(wstring& language, wstring& country) {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            name = value;
            break;
        }
    }
    if (name == nullptr) return;
    const std::string text(name);
    if (text == "C" || text == "POSIX" || text.rfind("C.", 0) == 0) return;
    const std::size_t lang_end = text.find_first_of("_.@");
    const std::string lang = text.substr(0, lang_end);
    std::string ctry;
    if (lang_end != std::string::npos && text[lang_end] == '_')
        ctry = text.substr(lang_end + 1, text.find_first_of(".@", lang_end + 1) - lang_end - 1);
    language = to_wide_text(lang, charset_utf8, convert_substitute, u'?');
    country = to_wide_text(ctry, charset_utf8, convert_substitute, u'?');
}

}  // namespace

int locale_info::date_order_of_picture(const std::string& picture) {
    std::size_t day = std::string::npos, month = std::string::npos, year = std::string::npos;
    for (const conversion& c : conversions_of(expand_picture(picture))) {
        switch (c.letter) {
            case 'd':
            case 'e':
                if (day == std::string::npos) day = c.begin;
                break;
            case 'm':
            case 'b':
            case 'B':
            case 'h':
                if (month == std::string::npos) month = c.begin;
                break;
            case 'y':
            case 'Y':
            case 'C':
            case 'G':
            case 'g':
                if (year == std::string::npos) year = c.begin;
                break;
            default:
                break;
        }
    }
    constexpr auto none = std::string::npos;
    if (year != none && month != none && year < month) return date_year_month_day;
    if (day != none && month != none && day < month) return date_day_month_year;
    return date_month_day_year;
}

locale_facts locale_info::system_facts() {
    locale_facts facts;
    facts.charset = charset_utf8;  // the user's charset is UTF-8 on this platform
    language_and_country(facts.language, facts.country);

    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return facts;
    const std::string codeset = nl_langinfo_l(CODESET, loc);
    facts.decimal_separator = locale_text(nl_langinfo_l(RADIXCHAR, loc), codeset.c_str());
    facts.thousands_separator = locale_text(nl_langinfo_l(THOUSEP, loc), codeset.c_str());
    facts.currency_symbol = locale_text(nl_langinfo_l(CURRENCY_SYMBOL, loc), codeset.c_str());
    std::string intl = nl_langinfo_l(INT_CURR_SYMBOL, loc);
    while (!intl.empty() && intl.back() == ' ') intl.pop_back();  // glibc ends it with the separating space
    facts.intl_currency_symbol = locale_text(intl.c_str(), codeset.c_str());

    const std::string date_picture = expand_picture(nl_langinfo_l(D_FMT, loc));
    facts.date_order = date_order_of_picture(date_picture);
    facts.date_separator = separator_of(date_picture, codeset.c_str());
    const std::string time_picture = expand_picture(nl_langinfo_l(T_FMT, loc));
    facts.time_separator = separator_of(time_picture, codeset.c_str());
    facts.use_24_hour = true;
    for (const conversion& c : conversions_of(time_picture))
        if (c.letter == 'I' || c.letter == 'l') facts.use_24_hour = false;
    freelocale(loc);
    return facts;
}

locale_info::locale_info(const locale_facts& facts) {
    charset_ = facts.charset == charset_none ? 0 : facts.charset;
    date_order_ = facts.date_order;
    use_24_hour_ = facts.use_24_hour;
    copy_wide(language_w_, facts.language);
    copy_wide(country_w_, facts.country);
    copy_wide(decimal_separator_w_, facts.decimal_separator);
    copy_wide(thousands_separator_w_, facts.thousands_separator);
    copy_wide(date_separator_w_, facts.date_separator);
    copy_wide(time_separator_w_, facts.time_separator);
    copy_wide(currency_symbol_w_, facts.currency_symbol);
    copy_wide(intl_currency_symbol_w_, facts.intl_currency_symbol);
    copy_narrow(language_, facts.language, charset_, "");
    copy_narrow(country_, facts.country, charset_, "");
    copy_narrow(decimal_separator_, facts.decimal_separator, charset_, ".");
    copy_narrow(thousands_separator_, facts.thousands_separator, charset_, "");
    copy_narrow(date_separator_, facts.date_separator, charset_, "/");
    copy_narrow(time_separator_, facts.time_separator, charset_, ":");
    copy_narrow(currency_symbol_, facts.currency_symbol, charset_, "");
    copy_narrow(intl_currency_symbol_, facts.intl_currency_symbol, charset_, "");
}

const locale_info& locale_info::instance() {
    std::lock_guard lock(record_mutex);
    if (!record) record = std::make_unique<locale_info>(system_facts());
    return *record;
}

void locale_info::install_for_testing(const locale_facts& facts) {
    std::lock_guard lock(record_mutex);
    // Replaced in place, so references handed out earlier see the new record.
    if (record)
        *record = locale_info(facts);
    else
        record = std::make_unique<locale_info>(facts);
}

void locale_info::reset_for_testing() {
    std::lock_guard lock(record_mutex);
    if (record) *record = locale_info(system_facts());
}

}  // namespace corvo

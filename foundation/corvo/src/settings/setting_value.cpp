/*
 * Converts setting values to and from text. It covers type names, number formatting, the parsing
 * rules for bools and numbers, and the name.type=value lines used to export and import entries.
 * make_setting_line and split_setting_line work as a pair, with the type suffix placed after the
 * first dot of the name.
 */
#include <corvo/settings.h>

#include <corvo/number_text.h>
#include <corvo/strings.h>

namespace corvo {

namespace {
// Indexed by value_type, so the order must follow the enum from value_str to value_bool; the first
// slot stands for value_none.
const char16_t* const type_names[] = {u"", u"str", u"int", u"float", u"bool"};
}

value_type value_type_from_name(const wstring& name) {
    for (value_type t = value_str; t <= value_bool; ++t)
        if (name == type_names[t]) return t;
    return value_none;
}

wstring value_type_name(value_type type) {
    if (type < value_str || type > value_bool) return {};
    return type_names[type];
}

wstring int64_to_text(std::int64_t value) {
    return format_integer_w(value, number_signed);
}

wstring float_to_text(double value) {
    // Precision 100 is clamped to 16 significant digits; an empty decimal
    // point is the user's and an empty group separator groups nothing.
    return format_double_w(value, float_general, 100, u"", u"");
}

bool setting_value::to_text(wstring& out) const {
    switch (type) {
        case value_str:
            out = text;
            return true;
        case value_int:
            out = int64_to_text(value.i);
            return true;
        case value_float:
            out = float_to_text(value.f);
            return true;
        case value_bool:
            out = value.b ? u"1" : u"0";
            return true;
        default:
            return false;
    }
}

bool parse_bool_text(const wstring& text, bool default_value) {
    // Only the first ten units after trimming are compared, without regard to case. " Yes " is
    // true, "7" is true through the integer parse, and text that parses as neither gives the
    // default.
    wstring t = lower_w(trimmed_w(text).substr(0, 10));
    if (t == u"true" || t == u"yes" || t == u"1") return true;
    if (t == u"false" || t == u"no" || t == u"0") return false;
    return parse_int_or_default(t, default_value ? 1 : 0, 0) != 0;
}

std::int64_t parse_int64_or_default(const wstring& text, std::int64_t default_value) {
    std::int64_t v = 0;
    // A positive result from parse_int64 counts as success.
    return parse_int64(text, v, 0) > 0 ? v : default_value;
}

bool parse_setting_value(const wstring& text, value_type type, setting_value& out) {
    if (type <= value_none) return false;
    out.type = type;
    switch (type) {
        case value_int: {
            std::int64_t v = 0;
            // Unparsable text still succeeds, as 0 or 0.0; only a type at or below value_none
            // fails.
            out.value.i = parse_int64(text, v, 0) > 0 ? v : 0;
            break;
        }
        case value_float: {
            double v = 0.0;
            out.value.f = parse_double_w(text, v, u"", u"") > 0 ? v : 0.0;
            break;
        }
        case value_bool:
            out.value.b = parse_bool_text(text, false);
            break;
        default:
            out.type = value_str;
            out.text = text;
            break;
    }
    return true;
}

wstring make_setting_line(const wstring& name, const wstring& value, value_type type) {
    wstring n = trimmed_w(name);
    if (n.empty()) return {};
    wstring type_name = value_type_name(type);
    // Example: ("width", "10", value_int) gives width.int=10, while value_none adds no suffix.
    if (!type_name.empty()) n += u"." + type_name;
    return n + u"=" + value;
}

value_type split_setting_line(const wstring& line, wstring& name, wstring& value) {
    name.clear();
    value.clear();
    // The line is split at the first '=', so a value may itself contain '='.
    std::size_t eq = line.find(u'=');
    if (eq == wstring::npos) return value_none;
    wstring n = trimmed_w(line.substr(0, eq));
    if (n.empty()) return value_none;
    value_type type = value_str;
    std::size_t dot = n.find(u'.');
    // Only the first dot is tried. x.int=5 gives name x and type int, while a.b=1 and x.y.int=5
    // keep the whole name and stay strings, since b and y.int are not type names.
    if (dot != wstring::npos) {
        value_type t = value_type_from_name(trimmed_w(n.substr(dot + 1)));
        wstring before = trimmed_w(n.substr(0, dot));
        if (t != value_none) {
            // ".int=5" names nothing: an empty name is a bad line.
            if (before.empty()) return value_none;
            n = before;
            type = t;
        }
    }
    name = n;
    value = trimmed_w(line.substr(eq + 1));
    return type;
}

}  // namespace corvo

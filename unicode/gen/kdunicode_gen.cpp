// Build-time generator of the character database tables.
//
// Reads UnicodeData.txt, PropList.txt, CompositionExclusions.txt and DerivedAge.txt
// from a UCD folder and writes one C++ source with constant tables. Only code points
// assigned in Unicode 5.1 are listed; the installed UCD may be of a later version.
//
// usage: kdunicode_gen <ucd dir> <output .cpp>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr std::uint32_t max_code_point = 0x10FFFF;
constexpr std::uint32_t unlisted_flag = 1u << 14;

// Major.minor of the newest Unicode version whose code points are listed.
constexpr int age_limit_major = 5;
constexpr int age_limit_minor = 1;

struct properties {
    std::uint16_t category = 0;
    std::uint8_t bidi = 0;
    std::uint8_t decomposition_type = 0;
    std::uint8_t combining_class = 0;
    std::uint32_t flags = unlisted_flag;
    std::int32_t numeric = -1;
    std::int32_t case_delta = 0;  // case mapping minus the code point; 0 for none

    auto key() const {
        return std::tuple(category, bidi, decomposition_type, combining_class, flags, numeric, case_delta);
    }
    bool operator<(const properties& o) const { return key() < o.key(); }
    bool operator==(const properties& o) const { return key() == o.key(); }
};

struct character {
    bool listed = false;
    properties props;
    std::vector<std::uint32_t> mapping;  // one-level decomposition
    std::uint32_t case_target = 0;       // resolved after all code points are known
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::uint32_t parse_hex(const std::string& s) {
    const std::string t = trim(s);
    if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
        fail("bad code point: '" + s + "'");
    const auto v = static_cast<std::uint32_t>(std::stoul(t, nullptr, 16));
    if (v > max_code_point) fail("code point out of range: " + t);
    return v;
}

// "XXXX" or "XXXX..YYYY".
std::pair<std::uint32_t, std::uint32_t> parse_range(const std::string& s) {
    const std::string t = trim(s);
    const auto dots = t.find("..");
    if (dots == std::string::npos) {
        const auto v = parse_hex(t);
        return {v, v};
    }
    const auto first = parse_hex(t.substr(0, dots));
    const auto last = parse_hex(t.substr(dots + 2));
    if (last < first) fail("bad range: " + t);
    return {first, last};
}

// Lines of a UCD file with comments stripped; empty lines are skipped.
std::vector<std::string> data_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = trim(line);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::uint16_t category_code(const std::string& gc) {
    static const std::map<std::string, std::uint16_t> codes = {
        {"Lu", 0x0101}, {"Ll", 0x0201}, {"Lt", 0x0301}, {"Lm", 0x0401}, {"Lo", 0x0001}, {"Mn", 0x0102},
        {"Mc", 0x0202}, {"Me", 0x0302}, {"Nd", 0x0104}, {"Nl", 0x0204}, {"No", 0x0004}, {"Pc", 0x0108},
        {"Pd", 0x0208}, {"Ps", 0x0308}, {"Pe", 0x0408}, {"Pi", 0x0508}, {"Pf", 0x0608}, {"Po", 0x0008},
        {"Sm", 0x0110}, {"Sc", 0x0210}, {"Sk", 0x0310}, {"So", 0x0410}, {"Zs", 0x0120}, {"Zl", 0x0220},
        {"Zp", 0x0320}, {"Cc", 0x0100}, {"Cf", 0x0200}, {"Cs", 0x0300}, {"Co", 0x0400}, {"Cn", 0x0000}};
    const auto it = codes.find(gc);
    if (it == codes.end()) fail("unknown general category " + gc);
    return it->second;
}

std::uint8_t bidi_code(const std::string& bc) {
    static const std::map<std::string, std::uint8_t> codes = {
        {"L", 1},   {"LRE", 2}, {"LRO", 3}, {"R", 4},   {"AL", 5},  {"RLE", 6}, {"RLO", 7},
        {"PDF", 8}, {"EN", 9},  {"ES", 10}, {"ET", 11}, {"AN", 12}, {"CS", 13}, {"NSM", 14},
        {"BN", 15}, {"B", 16},  {"S", 17},  {"WS", 18}, {"ON", 19}};
    const auto it = codes.find(bc);
    // Classes introduced after 5.1 (the isolates) belong to later code points only.
    if (it == codes.end()) fail("unknown bidi class " + bc);
    return it->second;
}

std::uint8_t decomposition_tag_code(const std::string& tag) {
    static const std::map<std::string, std::uint8_t> codes = {
        {"font", 2},   {"noBreak", 3}, {"initial", 4},   {"medial", 5},    {"final", 6}, {"isolated", 7},
        {"circle", 8}, {"super", 9},   {"sub", 10},      {"vertical", 11}, {"wide", 12}, {"narrow", 13},
        {"small", 14}, {"square", 15}, {"fraction", 16}, {"compat", 17}};
    const auto it = codes.find(tag);
    if (it == codes.end()) fail("unknown decomposition tag " + tag);
    return it->second;
}

// Property name to flag bit; names not listed here are not recorded.
int property_bit(const std::string& name) {
    static const std::map<std::string, int> bits = {{"ASCII_Hex_Digit", 0},
                                                    {"Bidi_Control", 1},
                                                    {"Dash", 2},
                                                    {"Diacritic", 3},
                                                    {"Other_Default_Ignorable_Code_Point", 4},
                                                    {"Deprecated", 5},
                                                    {"Extender", 6},
                                                    {"Hex_Digit", 7},
                                                    {"Hyphen", 8},
                                                    {"Ideographic", 9},
                                                    {"IDS_Binary_Operator", 10},
                                                    {"IDS_Trinary_Operator", 11},
                                                    {"Join_Control", 12},
                                                    {"Logical_Order_Exception", 13},
                                                    {"Other_Alphabetic", 15},
                                                    {"Other_Grapheme_Extend", 16},
                                                    {"Other_Lowercase", 17},
                                                    {"Other_Math", 18},
                                                    {"Other_Uppercase", 19},
                                                    {"Quotation_Mark", 20},
                                                    {"Radical", 21},
                                                    {"Soft_Dotted", 22},
                                                    {"STerm", 23},
                                                    {"Sentence_Terminal", 23},  // the later name of STerm
                                                    {"Terminal_Punctuation", 24},
                                                    {"Unified_Ideograph", 25},
                                                    {"Variation_Selector", 26},
                                                    {"Pattern_Syntax", 27},
                                                    {"White_Space", 28}};
    const auto it = bits.find(name);
    return it == bits.end() ? -1 : it->second;
}

bool within_age_limit(const std::string& age) {
    const auto parts = split(trim(age), '.');
    if (parts.size() < 2) fail("bad age: " + age);
    const int major = std::stoi(parts[0]);
    const int minor = std::stoi(parts[1]);
    return major < age_limit_major || (major == age_limit_major && minor <= age_limit_minor);
}

std::vector<bool> read_assigned(const std::string& dir) {
    std::vector<bool> assigned(max_code_point + 1, false);
    for (const auto& line : data_lines(dir + "/DerivedAge.txt")) {
        const auto f = split(line, ';');
        if (f.size() < 2) fail("bad DerivedAge line: " + line);
        if (!within_age_limit(f[1])) continue;
        const auto [first, last] = parse_range(f[0]);
        for (auto cp = first; cp <= last; ++cp) assigned[cp] = true;
    }
    return assigned;
}

void read_unicode_data(const std::string& dir, const std::vector<bool>& assigned, std::vector<character>& chars) {
    std::uint32_t range_first = 0;
    bool in_range = false;
    for (const auto& line : data_lines(dir + "/UnicodeData.txt")) {
        const auto f = split(line, ';');
        if (f.size() != 15) fail("bad UnicodeData line: " + line);
        const auto cp = parse_hex(f[0]);
        const std::string& name = f[1];
        std::uint32_t first = cp;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ", First>") == 0) {
            range_first = cp;
            in_range = true;
            continue;
        }
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ", Last>") == 0) {
            if (!in_range) fail("range end without start: " + line);
            first = range_first;
            in_range = false;
        }

        properties p;
        p.category = category_code(f[2]);
        const int ccc = std::stoi(f[3]);
        if (ccc < 0 || ccc > 255) fail("bad combining class: " + line);
        p.combining_class = static_cast<std::uint8_t>(ccc);
        p.flags = 0;

        std::vector<std::uint32_t> mapping;
        std::string decomposition = trim(f[5]);
        if (!decomposition.empty()) {
            p.decomposition_type = 1;
            if (decomposition[0] == '<') {
                const auto close = decomposition.find('>');
                if (close == std::string::npos) fail("bad decomposition: " + line);
                p.decomposition_type = decomposition_tag_code(decomposition.substr(1, close - 1));
                decomposition = trim(decomposition.substr(close + 1));
            }
            for (const auto& part : split(decomposition, ' '))
                if (!trim(part).empty()) mapping.push_back(parse_hex(part));
            if (mapping.empty()) fail("empty decomposition: " + line);
        }

        const std::string numeric = trim(f[8]);
        if (!numeric.empty() && numeric.find('/') == std::string::npos) {
            const long long v = std::stoll(numeric);
            if (v >= 0 && v <= INT32_MAX) p.numeric = static_cast<std::int32_t>(v);
        }

        std::uint32_t case_target = 0;
        if (f[2] == "Lu" && !trim(f[13]).empty()) case_target = parse_hex(f[13]);
        if (f[2] == "Ll" && !trim(f[12]).empty()) case_target = parse_hex(f[12]);

        for (auto c = first; c <= cp; ++c) {
            if (!assigned[c]) continue;
            p.bidi = bidi_code(trim(f[4]));
            auto& ch = chars[c];
            ch.listed = true;
            ch.props = p;
            ch.mapping = mapping;
            ch.case_target = case_target;
        }
    }
    if (in_range) fail("unterminated range in UnicodeData.txt");
}

void read_prop_list(const std::string& dir, std::vector<character>& chars) {
    for (const auto& line : data_lines(dir + "/PropList.txt")) {
        const auto f = split(line, ';');
        if (f.size() < 2) fail("bad PropList line: " + line);
        const int bit = property_bit(trim(f[1]));
        if (bit < 0) continue;
        const auto [first, last] = parse_range(f[0]);
        for (auto cp = first; cp <= last; ++cp)
            if (chars[cp].listed) chars[cp].props.flags |= 1u << bit;
    }
}

std::set<std::uint32_t> read_exclusions(const std::string& dir) {
    std::set<std::uint32_t> out;
    for (const auto& line : data_lines(dir + "/CompositionExclusions.txt")) {
        const auto [first, last] = parse_range(line);
        for (auto cp = first; cp <= last; ++cp) out.insert(cp);
    }
    return out;
}

// Case mappings and decompositions may only name code points of the listed set.
void resolve(std::vector<character>& chars) {
    for (std::uint32_t cp = 0; cp <= max_code_point; ++cp) {
        auto& ch = chars[cp];
        if (!ch.listed) continue;
        // A mapping to a letter added later did not exist in 5.1.
        if (ch.case_target != 0 && chars[ch.case_target].listed)
            ch.props.case_delta = static_cast<std::int32_t>(ch.case_target) - static_cast<std::int32_t>(cp);
        for (auto m : ch.mapping)
            if (!chars[m].listed) fail("decomposition names an unlisted code point");
    }
}

void append_utf16(std::vector<std::uint16_t>& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        out.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out.push_back(static_cast<std::uint16_t>(cp));
    }
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

void write_tables(const std::vector<character>& chars, const std::set<std::uint32_t>& exclusions,
                  const std::string& out_path) {
    // Shared records; the unlisted record comes first.
    std::vector<properties> records{properties{}};
    std::map<properties, std::size_t> record_index{{properties{}, 0}};
    auto index_of = [&](const properties& p) {
        auto [it, added] = record_index.emplace(p, records.size());
        if (added) records.push_back(p);
        return it->second;
    };

    // Runs of code points with equal records.
    std::vector<std::pair<std::uint32_t, std::size_t>> runs;
    for (std::uint32_t cp = 0; cp <= max_code_point; ++cp) {
        const auto idx = chars[cp].listed ? index_of(chars[cp].props) : 0;
        if (runs.empty() || runs.back().second != idx) runs.emplace_back(cp, idx);
    }

    // Decomposition mappings in one pool of UTF-16 units.
    std::vector<std::uint16_t> pool;
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> mappings;
    for (std::uint32_t cp = 0; cp <= max_code_point; ++cp) {
        if (!chars[cp].listed || chars[cp].mapping.empty()) continue;
        const auto offset = pool.size();
        for (auto m : chars[cp].mapping) append_utf16(pool, m);
        mappings.emplace_back(cp, offset, pool.size() - offset);
    }

    // Primary composites of two BMP code points, minus the full composition exclusions.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t cp = 0; cp <= max_code_point; ++cp) {
        const auto& ch = chars[cp];
        if (!ch.listed || ch.props.decomposition_type != 1 || ch.mapping.size() != 2) continue;
        if (exclusions.count(cp) || ch.props.combining_class != 0 || chars[ch.mapping[0]].props.combining_class != 0)
            continue;
        if (ch.mapping[0] > 0xFFFF || ch.mapping[1] > 0xFFFF) continue;
        pairs.emplace_back((ch.mapping[0] << 16) | ch.mapping[1], cp);
    }
    std::sort(pairs.begin(), pairs.end());
    std::set<std::uint32_t> seconds;
    for (const auto& p : pairs) seconds.insert(p.first & 0xFFFF);

    std::ostringstream o;
    o << "// Generated by kdunicode_gen from the Unicode Character Database. Do not edit.\n"
      << "#include \"tables.h\"\n\nnamespace kdunicode::tables {\n\n";

    o << "const record_data records[] = {\n";
    for (const auto& r : records)
        o << "  {" << hex(r.category) << ", " << int(r.bidi) << ", " << int(r.decomposition_type) << ", "
          << int(r.combining_class) << ", " << hex(r.flags) << ", " << r.numeric << ", " << r.case_delta << "},\n";
    o << "};\nconst std::size_t record_count = " << records.size() << ";\n\n";

    o << "const run runs[] = {\n";
    for (const auto& [first, idx] : runs) o << "  {" << hex(first) << ", " << idx << "},\n";
    o << "};\nconst std::size_t run_count = " << runs.size() << ";\n\n";

    o << "const char16_t mapping_pool[] = {\n";
    for (std::size_t i = 0; i < pool.size(); ++i) o << hex(pool[i]) << ((i + 1) % 12 == 0 ? ",\n" : ", ");
    o << "};\n\n";
    o << "const mapping_entry mappings[] = {\n";
    for (const auto& [cp, offset, length] : mappings)
        o << "  {" << hex(cp) << ", " << offset << ", " << length << "},\n";
    o << "};\nconst std::size_t mapping_count = " << mappings.size() << ";\n\n";

    o << "const composition_pair pairs[] = {\n";
    for (const auto& [key, composite] : pairs) o << "  {" << hex(key) << ", " << hex(composite) << "},\n";
    o << "};\nconst std::size_t pair_count = " << pairs.size() << ";\n\n";

    o << "const char16_t composition_seconds[] = {\n";
    std::size_t n = 0;
    for (auto s : seconds) o << hex(s) << (++n % 12 == 0 ? ",\n" : ", ");
    o << "};\nconst std::size_t composition_second_count = " << seconds.size() << ";\n\n";
    o << "}  // namespace kdunicode::tables\n";

    // Write to a temporary name first so that a failed run leaves no half file behind.
    const std::string tmp = out_path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << o.str();
        out.close();
        if (!out) fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) fail("cannot write " + out_path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kdunicode_gen <ucd dir> <output .cpp>\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        std::vector<character> chars(max_code_point + 1);
        const auto assigned = read_assigned(dir);
        read_unicode_data(dir, assigned, chars);
        read_prop_list(dir, chars);
        resolve(chars);
        write_tables(chars, read_exclusions(dir), argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "kdunicode_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

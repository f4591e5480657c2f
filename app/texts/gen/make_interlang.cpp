// Builds kdura's binary translation table from the text table in the tree.
//
//   kdura_make_interlang <text table> <binary table>
//
// The text is read by the same reader the program offers for text tables, so
// the build accepts exactly what a loaded text table would hold. The build
// fails on a table that the windows could not use: a key without a text in
// some language, or a translation whose "%(tag)" or "&" marks differ from the
// first language's text.
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <corvo/interlang.h>
#include <corvo/memory_stream.h>
#include <corvo/strings.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <string>

namespace {

using corvo::wstring;

struct build_error {
    std::string text;
};

std::string narrow(const wstring& s) {
    return QString::fromStdU16String(s).toStdString();
}

std::size_t count_of(const wstring& text, const wstring& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != wstring::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool valid_key(const wstring& key) {
    if (key.empty() || key.front() < u'A' || key.front() > u'Z') return false;
    return std::all_of(key.begin(), key.end(),
                       [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'; });
}

// The keys in the order of the text, so that the binary table keeps it.
std::vector<wstring> key_order(const QByteArray& text, const std::string& source) {
    std::vector<wstring> keys;
    std::set<wstring> seen;
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("KEY:"))) continue;
        const wstring key = corvo::unescape_w(line.mid(4).trimmed().toStdU16String());
        const std::string where = source + ":" + std::to_string(number) + ": ";
        if (!valid_key(key)) throw build_error{where + "not a valid key: " + narrow(key)};
        if (!seen.insert(key).second) throw build_error{where + "key given twice: " + narrow(key)};
        keys.push_back(key);
    }
    if (keys.empty()) throw build_error{source + ": no keys"};
    return keys;
}

QByteArray build(const QByteArray& text, const std::string& source) {
    corvo::interlang table;
    corvo::memory_stream in(text.constData(), static_cast<std::size_t>(text.size()));
    table.begin();
    int line = 0;
    if (!table.read_text(in, &line))
        throw build_error{source + ":" + std::to_string(line) + ": not a line of a text table"};
    table.set_language(u"", u"");
    table.end();

    const std::vector<wstring> keys = key_order(text, source);
    corvo::wstring_list languages;
    table.languages(languages);
    if (languages.empty()) throw build_error{source + ": no languages"};

    corvo::memory_stream out;
    out.set_byte_order(corvo::byte_order_little);
    out.write_u32(corvo::interlang_magic);
    out.write_u32(1);  // version
    out.write_u8(1);   // wide strings
    out.write_wstring(u"");
    out.write_wstring(u"");
    out.write_u32(0);
    out.write_u32(0);
    out.write_u32(static_cast<std::uint32_t>(keys.size()));
    for (const wstring& key : keys) {
        out.write_wstring(key);
        out.write_u32(static_cast<std::uint32_t>(languages.size()));
        out.write_wstring(u"");
        out.write_u32(0);
        wstring first;
        for (const wstring& language : languages) {
            const std::string what = narrow(key) + " (" + narrow(language) + ")";
            wstring t;
            try {
                t = table.translate(key, language);
            } catch (const std::exception&) {
                throw build_error{source + ": no text for " + what};
            }
            // The table answers an empty text with the key itself.
            if (t == key) throw build_error{source + ": empty text for " + what};
            if (&language == &languages.front()) {
                first = t;
            } else if (count_of(t, u"%(tag)") != count_of(first, u"%(tag)")) {
                throw build_error{source + ": the %(tag) marks differ from the first language in " + what};
            } else if (count_of(t, u"&") != count_of(first, u"&") &&
                       // An English text kept without a mnemonic may get one in a translation.
                       !(count_of(first, u"&") == 0 && count_of(t, u"&") == 1)) {
                throw build_error{source + ": the & mnemonics differ from the first language in " + what};
            }
            out.write_wstring(language);
            out.write_wstring(t);
            out.write_wstring(u"");
        }
    }
    return out.size() == 0
               ? QByteArray()
               : QByteArray(reinterpret_cast<const char*>(out.data_at(0)), static_cast<qsizetype>(out.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kdura_make_interlang <text table> <binary table>\n");
        return 2;
    }
    const std::string source = argv[1];
    try {
        QFile in(QString::fromLocal8Bit(argv[1]));
        if (!in.open(QIODevice::ReadOnly)) throw build_error{source + ": " + in.errorString().toStdString()};
        const QByteArray table = build(in.readAll(), source);

        QSaveFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly) || out.write(table) != table.size() || !out.commit())
            throw build_error{std::string(argv[2]) + ": " + out.errorString().toStdString()};
    } catch (const build_error& e) {
        std::fprintf(stderr, "%s\n", e.text.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), e.what());
        return 1;
    }
    return 0;
}

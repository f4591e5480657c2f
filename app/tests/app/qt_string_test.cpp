// Text crosses between our strings and Qt's unit for unit.
#include <gtest/gtest.h>

#include <corvo/charset.h>
#include <kdura/qt_string.h>

namespace kdura {
namespace {

TEST(QtString, KeepsEveryUnitBothWays) {
    const corvo::wstring samples[] = {
        u"",
        u"plain",
        corvo::wstring(u"a\0b", 3),             // a NUL inside the text
        u"caf\u00e9 \u65e5\u672c",              // outside Latin-1
        u"\U0001F600 pair",                     // a surrogate pair stays two units
        corvo::wstring(1, char16_t(0xDC80)),    // a lone surrogate: a byte of a file name
        corvo::wstring{u'x', char16_t(0xD800)}  // a lone high surrogate at the end
    };
    for (const auto& s : samples) {
        const QString q = to_qstring(s);
        ASSERT_EQ(static_cast<std::size_t>(q.size()), s.size());
        for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(q.at(static_cast<qsizetype>(i)).unicode(), s[i]);
        EXPECT_EQ(to_wstring(q), s);
    }
}

TEST(QtString, AFileNameThatIsNotUtf8ComesBackToItsBytes) {
    const std::string name = "r\xe9sum\xe9 \xff.txt";  // Latin-1 bytes, not UTF-8
    const QString shown = to_qstring(corvo::file_name_to_wide(name));
    EXPECT_EQ(corvo::file_name_to_bytes(to_wstring(shown)), name);
}

}  // namespace
}  // namespace kdura

/*
 * Tests interlang, a table of texts looked up by key and language, loaded from a binary or a text
 * form. Loading happens between begin and end: begin, end and set_language throw outside that
 * order, translate and add_entry throw inside it, so load_sample runs begin, load, set_language,
 * end. A failed load adds nothing to the table, and with nothing loaded translate returns the key.
 * The fixture installs a UTF-8 locale with language de for every test and resets it afterwards.
 */
#include <corvo/charset.h>
#include <corvo/interlang.h>
#include <corvo/locale_info.h>
#include <corvo/memory_stream.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace corvo;

namespace {

// One key with its (language, text) pairs, in the order they are written.
struct entry {
    std::string key;
    std::vector<std::pair<std::string, std::u16string>> texts;
};

// The binary form of a table; wide strings as UTF-16, else as UTF-8 bytes.
void write_table(memory_stream& m, const std::vector<entry>& entries, bool wide, std::uint32_t version = 1) {
    // Writes each string as a wide string, or as UTF-8 bytes when wide is false.
    auto str = [&](const std::u16string& s) {
        if (wide)
            m.write_wstring(s);
        else
            m.write_string(to_utf8_text(s, '?'));
    };
    // Widens byte by byte, so keys and language names here must be ASCII.
    auto ascii = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    // Header: magic, version, a flag byte for the string form, two empty strings, two zero words,
    // then the entry count.
    m.write_u32(interlang_magic);
    m.write_u32(version);
    m.write_u8(wide ? 1 : 0);
    str(u"");
    str(u"");
    m.write_u32(0);
    m.write_u32(0);
    m.write_u32(static_cast<std::uint32_t>(entries.size()));
    // Each entry: key, text count, an empty string and a zero word, then language, text and an
    // empty string for each text.
    for (const auto& e : entries) {
        str(ascii(e.key));
        m.write_u32(static_cast<std::uint32_t>(e.texts.size()));
        str(u"");
        m.write_u32(0);
        for (const auto& [lang, text] : e.texts) {
            str(ascii(lang));
            str(text);
            str(u"");
        }
    }
    // Rewound so that the table is read from its first byte.
    m.rewind();
}

void put_bytes(memory_stream& m, const std::string& bytes) {
    m.write(bytes.data(), bytes.size());
    m.rewind();
}

// Runs f and returns the message of any std::exception it throws, or "" when it throws none.
std::string what_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class InterlangTest : public ::testing::Test {
protected:
    void SetUp() override { use_language(u"de"); }
    void TearDown() override { locale_info::reset_for_testing(); }
    // Only charset, language and decimal separator are set; the rest keeps locale_facts' defaults.
    static void use_language(const wstring& lang) {
        locale_facts f;
        f.charset = charset_utf8;
        f.language = lang;
        f.decimal_separator.assign(1, u'.');
        locale_info::install_for_testing(f);
    }
    // The three-language table most tests use.
    static void load_sample(interlang& t, const wstring& language, const wstring& fall_back = u"en") {
        memory_stream m;
        write_table(m,
                    {{"WIPE", {{"en", u"Wipe File"}, {"es", u"Borrar archivo"}, {"fr", u"Effacer le fichier"}}},
                     {"EMPTY_ES", {{"en", u"Only English"}, {"es", u""}}},
                     {"EN_ONLY", {{"en", u"English"}}},
                     {"TITLE", {{"en", u"%(tag) - %(tag)"}}}},
                    true);
        t.begin();
        ASSERT_TRUE(t.load(m));
        t.set_language(language, fall_back);
        t.end();
    }
};

TEST_F(InterlangTest, NothingLoadedTranslatesToTheKey) {
    interlang t;
    EXPECT_EQ(t.translate(u"ANY"), u"ANY");
    t.begin();
    // A second begin while loading is refused.
    EXPECT_EQ(what_of([&] { t.begin(); }), "invalid state");
    memory_stream empty;
    // An empty stream loads nothing and returns false.
    EXPECT_FALSE(t.load(empty));
    t.set_language(u"en", u"");
    t.end();
    // After a full begin/end cycle the table is still empty, so translate still returns the key.
    EXPECT_EQ(t.state(), interlang_empty);
    EXPECT_EQ(t.translate(u"ANY"), u"ANY");
    // Outside begin/end, end and set_language throw "invalid state".
    EXPECT_EQ(what_of([&] { t.end(); }), "invalid state");
    EXPECT_EQ(what_of([&] { t.set_language(u"en", u""); }), "invalid state");
}

TEST_F(InterlangTest, LookupsInTheSelectedLanguage) {
    interlang t;
    load_sample(t, u"es");
    EXPECT_EQ(t.translate(u"WIPE"), u"Borrar archivo");
    EXPECT_EQ(t.translate(u"WIPE", u"fr"), u"Effacer le fichier");
    EXPECT_EQ(t.translate(u"EMPTY_ES"), u"EMPTY_ES");  // an empty text gives the key
    // With lenient off, a key missing in the current language throws, and the message quotes the
    // key.
    EXPECT_EQ(what_of([&] { t.translate(u"EN_ONLY"); }), "interlang translation not found for key 'EN_ONLY'");
    // An explicit language is matched as given: "FR" does not find the French text.
    EXPECT_EQ(what_of([&] { t.translate(u"WIPE", u"FR"); }), "interlang translation not found for key 'WIPE'");
    // The quoted key is narrowed: é comes out as the byte 0xE9 and the CJK character as '?'.
    EXPECT_EQ(what_of([&] { t.translate(u"caf\u00e9\u4e2d"); }), "interlang translation not found for key 'caf\xe9?'");
    // Every %(tag) is replaced, both here.
    EXPECT_EQ(t.translate_tag(u"TITLE", u"KDura", u"en"), u"KDura - KDura");
    wstring_list langs;
    // languages fills the list and returns its size, 3 for en, es and fr.
    EXPECT_EQ(t.languages(langs), 3);
    EXPECT_EQ(langs, (wstring_list{u"en", u"es", u"fr"}));
    EXPECT_TRUE(t.has_language(u"fr"));

    // Lenient mode returns the key instead of throwing, for known and unknown keys alike.
    t.set_lenient(true);
    EXPECT_EQ(t.translate(u"EN_ONLY"), u"EN_ONLY");
    EXPECT_EQ(t.translate(u"NO_SUCH_KEY"), u"NO_SUCH_KEY");

    // clear drops all entries and languages, so every key is its own text again.
    t.clear();
    EXPECT_EQ(t.translate(u"WIPE"), u"WIPE");
    EXPECT_EQ(t.languages(langs), 0);
}

TEST_F(InterlangTest, LanguageChoice) {
    struct {
        const char16_t* user;
        const char16_t* requested;
        const char16_t* fall_back;
        const char16_t* chosen;
    } cases[] = {
        {u"de", u" FR ", u"en", u"fr"}, {u"fr", u"", u"en", u"fr"},   {u"de", u"", u"es", u"es"},
        {u"de", u"", u"", u"en"},       {u"de", u"it", u"xx", u"en"},
    };
    // Traced from the rows: the request is trimmed and lower-cased; an empty request takes the
    // user language if the table has it (fr), else the fall-back (es); with neither present, en is
    // chosen.
    for (const auto& c : cases) {
        use_language(c.user);
        interlang t;
        load_sample(t, c.requested, c.fall_back);
        EXPECT_EQ(t.current_language(), c.chosen);
    }
    // A change of language without loading.
    interlang t;
    load_sample(t, u"en");
    // set_language inside a begin/end with no load changes only the language.
    t.begin();
    t.set_language(u"es", u"");
    t.end();
    EXPECT_EQ(t.translate(u"WIPE"), u"Borrar archivo");
}

TEST_F(InterlangTest, BinaryFormInUtf8) {
    memory_stream m;
    // wide=false stores the strings as UTF-8, which read_binary must decode.
    write_table(m, {{"K", {{"fr", u"\u00e9t\u00e9"}}}}, false);
    interlang t;
    t.begin();
    ASSERT_TRUE(t.read_binary(m));
    t.end();
    EXPECT_EQ(t.translate(u"K"), u"\u00e9t\u00e9");
}

TEST_F(InterlangTest, DamagedBinaryTables) {
    {
        memory_stream m;  // version 2: the text reader gets the same bytes and fails too
        // The version field is 2; both readers refuse it and the table stays empty after end.
        write_table(m, {{"K", {{"en", u"x"}}}}, true, 2);
        interlang t;
        t.begin();
        EXPECT_FALSE(t.read_binary(m));
        m.rewind();
        EXPECT_FALSE(t.load(m));
        t.end();
        EXPECT_EQ(t.translate(u"K"), u"K");
    }
}

// A table cut short, or with a bad line, adds nothing: the table stays as the
// loads before it left it, and with nothing loaded every key is its own text.
TEST_F(InterlangTest, AFailedLoadLeavesTheTableAsItWas) {
    memory_stream full;
    write_table(full, {{"A", {{"fr", u"premier"}}}, {"B", {{"fr", u"second"}, {"es", u"segundo"}}}}, true);
    // Dropping the last 6 bytes cuts the final entry short; write_table left full rewound, so the
    // read starts at its first byte.
    std::vector<std::uint8_t> bytes(full.size() - 6);
    full.read(bytes.data(), bytes.size());
    // Entry A is complete before KEY: B is followed by KEY: C with no text, so the failure must
    // also discard A.
    const std::string bad_text = "KEY: A\nLANG: fr\nTEXT: gard\u00e9\nKEY: B\nKEY: C\n";
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        auto damaged = [&](memory_stream& m) {
            if (binary)
                m.write(bytes.data(), bytes.size());
            else
                m.write(bad_text.data(), bad_text.size());
            m.rewind();
        };
        {
            interlang t;
            memory_stream m;
            damaged(m);
            t.begin();
            EXPECT_FALSE(t.load(m));
            t.set_language(u"fr", u"");
            t.end();
            // Nothing of A stays: the state is empty and no language is listed.
            EXPECT_EQ(t.state(), interlang_empty);
            EXPECT_EQ(t.translate(u"A"), u"A");
            wstring_list languages;
            EXPECT_EQ(t.languages(languages), 0);
        }
        {
            interlang t;
            load_sample(t, u"en");
            memory_stream m;
            damaged(m);
            t.begin();
            EXPECT_FALSE(t.load(m));
            t.set_language(u"fr", u"en");
            t.end();
            // The sample table survives: French lookups still work, A was not added, and the
            // language list is unchanged.
            EXPECT_EQ(t.translate(u"WIPE"), u"Effacer le fichier");
            EXPECT_THROW(t.translate(u"A"), std::runtime_error);
            wstring_list languages;
            t.languages(languages);
            EXPECT_EQ(languages, (wstring_list{u"en", u"es", u"fr"}));
        }
    }
}

TEST_F(InterlangTest, TextForm) {
    struct text_case {
        const char* what;
        std::string data;
        bool ok;
        int line;
        const char16_t* key;
        const char16_t* lang;
        const char16_t* text;
    };
    // Continuation lines are trimmed and joined by single spaces; \x41 and \t are decoded in keys
    // and texts, while LANG keeps \n literally.
    const text_case cases[] = {
        {"plain", "KEY: WIPE\nLANG: en\nTEXT: Wipe File\nLANG: es\nTEXT: Borrar\n", true, 0, u"WIPE", u"es", u"Borrar"},
        {"continued text", "KEY: K\nLANG: en\nTEXT: one\n   two  \nthree\n", true, 0, u"K", u"en", u"one two three"},
        {"continued key", "KEY: LONG\n_KEY\nLANG: en\nTEXT: t\n", true, 0, u"LONG _KEY", u"en", u"t"},
        {"escapes", "KEY: K\\x41\nLANG: \\n\nTEXT: a\\tb\n", true, 0, u"KA", u"\\n", u"a\tb"},
        {"comments after the last text", "KEY: K\nLANG: en\nTEXT: last\n\n# end\n// end\n\n", true, 0, u"K", u"en",
         u"last"},
        {"no final line break", "KEY: K\r\nLANG: en\r\nTEXT: last", true, 0, u"K", u"en", u"last"},
        {"language before key", "LANG: en\nKEY: K\nTEXT: t\n", true, 0, u"K", u"en", u"t"},
        {"second TEXT", "KEY: K\nLANG: en\nTEXT: a\nTEXT: b\nLANG: es\n", false, 4, u"K", u"en", nullptr},
        {"KEY twice", "KEY: A\nKEY: B\nLANG: en\nTEXT: t\n", false, 2, nullptr, nullptr, nullptr},
        {"empty LANG", "KEY: K\nLANG:\nTEXT: t\n", false, 3, nullptr, nullptr, nullptr},
        {"text before any directive", "hello\nKEY: K\n", false, 1, nullptr, nullptr, nullptr},
        {"continuation after LANG", "KEY: K\nLANG: en\nstray\n", false, 3, nullptr, nullptr, nullptr},
        {"lower-case prefix", "key: K\n", false, 1, nullptr, nullptr, nullptr},
        {"empty", "", false, -1, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_stream m;
        put_bytes(m, c.data);
        interlang t;
        t.begin();
        // 99 shows whether read_text wrote a line number; lines count from 1, and empty input
        // reports -1.
        int line = 99;
        EXPECT_EQ(t.read_text(m, &line), c.ok);
        if (!c.ok) {
            EXPECT_EQ(line, c.line);
        }
        t.set_language(u"en", u"");
        t.end();
        // Failing rows with a null text only check the line.
        if (c.text != nullptr) {
            EXPECT_EQ(t.translate(c.key, c.lang), c.text);
        }
    }
}

TEST_F(InterlangTest, Latin1TableWithoutByteOrderMark) {
    // ISO-8859-1 bytes: 0xE9 is e acute, 0x80 a C1 control (the euro sign in windows-1252).
    memory_stream m;
    // The stream is set to the UTF-8 code page and raw encoding, yet load reads these bytes as
    // ISO-8859-1, since 0xE9 followed by a space cannot be UTF-8.
    put_bytes(m, "KEY: K\nLANG: fr\nTEXT: Caf\xE9 \x80\n");
    m.set_code_page(charset_utf8);
    m.set_text_encoding(encoding_raw);
    interlang t;
    t.begin();
    ASSERT_TRUE(t.load(m));
    t.set_language(u"fr", u"");
    t.end();
    EXPECT_EQ(t.translate(u"K"), u"Caf\u00e9 \u0080");
    // The stream's own format is left as it was.
    EXPECT_EQ(m.code_page(), charset_utf8);
    EXPECT_EQ(m.text_encoding(), encoding_raw);

    memory_stream utf8;
    put_bytes(utf8, "KEY: K\nLANG: fr\nTEXT: Caf\xC3\xA9\n");
    interlang u;
    u.begin();
    ASSERT_TRUE(u.load(utf8));
    u.set_language(u"fr", u"");
    u.end();
    // Valid UTF-8 bytes are read as UTF-8, C3 A9 giving é.
    EXPECT_EQ(u.translate(u"K"), u"Caf\u00e9");
}

TEST_F(InterlangTest, TranslateWhileLoadingIsMisuse) {
    interlang t;
    load_sample(t, u"en");
    t.begin();
    // Between begin and end lookups throw, even though a table is already loaded.
    EXPECT_EQ(what_of([&] { t.translate(u"WIPE"); }), "invalid state");
    EXPECT_EQ(what_of([&] { t.add_entry(u"x"); }), "invalid state");  // no loading key
    t.end();
    // After end the earlier table answers again, unchanged by the begin/end with no load.
    EXPECT_EQ(t.translate(u"WIPE"), u"Wipe File");
}

}  // namespace

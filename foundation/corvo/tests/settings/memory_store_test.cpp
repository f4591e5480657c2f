/*
 * Exercises memory_store, a settings store of named int, float, bool and string entries, through
 * its setters, converting getters, text and binary forms, and file save and load. Stores are
 * written into a memory_stream, rewound, and read back with read, read_text or read_binary, and
 * every refused read is checked to leave the entries it found untouched. Two store-level flags are
 * tracked apart from the per-entry flags: is_modified, cleared only by set_modified_all, and
 * is_dirty, which a successful write or save clears. Each fixture test installs the English facts
 * first and resets locale_info afterwards, so no test inherits another's locale.
 */
#include <corvo/locale_info.h>
#include <corvo/memory_store.h>
#include <corvo/memory_stream.h>

#include <gtest/gtest.h>

#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "english_facts.h"

using namespace corvo;
namespace fs = std::filesystem;

namespace {

// Rewinds before reading so the copy starts at byte 0 whatever the position was, and rewinds again
// after so the caller can read the same stream from its start.
std::vector<std::uint8_t> bytes_of(memory_stream& s) {
    std::vector<std::uint8_t> out(s.size());
    s.rewind();
    s.read(out.data(), out.size());
    s.rewind();
    return out;
}

// Readers start at the current position, so the rewind must follow the write; the stream is then
// marked as UTF-8 for read_text.
void put_utf8(memory_stream& s, const std::string& text) {
    s.write(text.data(), text.size());
    s.rewind();
    s.set_text_encoding(encoding_utf8);
}

class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { corvo_test::install_english_facts(); }
    void TearDown() override { locale_info::reset_for_testing(); }

    // A store as a caller has it after loading: entries a (int 1) and b (str
    // x), nothing modified, nothing dirty.
    static void loaded(memory_store& s) {
        memory_stream in;
        put_utf8(in, "a.int=1\nb.str=x\n");
        // An ASSERT inside a void helper returns only from the helper, so the calling test keeps
        // running after a failed load.
        ASSERT_TRUE(s.read_text(in, nullptr));
        // Reading leaves entries flagged as modified; clearing them all gives the baseline the
        // flag cases compare against.
        s.set_modified_all(false);
    }
    // Writing to a throwaway sink clears the dirty flag, and clearing every modified flag
    // afterwards leaves the store as if it had just been saved.
    static void make_clean(memory_store& s) {
        memory_stream sink;
        ASSERT_TRUE(s.write_binary(sink));
        s.set_modified_all(false);
    }
};

TEST_F(MemoryStoreTest, FlagsAfterEachOperation) {
    using op = std::function<bool(memory_store&)>;
    // One row per operation: setup runs on a fresh store and must succeed, then action runs, and
    // result, modified, dirty and count are what the action returns and what the store reports
    // afterwards.
    struct flag_case {
        const char* what;
        op setup;
        op action;
        bool result;
        bool modified;
        bool dirty;
        int count;
    };
    // Leaves the store empty, for cases that need nothing loaded.
    const op none = [](memory_store&) { return true; };
    const op load = [](memory_store& s) {
        loaded(s);
        return true;
    };
    const flag_case cases[] = {
        {"same int again", load, [](memory_store& s) { return s.set_int(u"a", 1); }, true, false, false, 2},
        {"new int value", load, [](memory_store& s) { return s.set_int(u"a", 2); }, true, true, true, 2},
        {"same text as another type", load, [](memory_store& s) { return s.set_string(u"a", u"1"); }, true, true, true,
         2},
        {"new entry", load, [](memory_store& s) { return s.set_bool(u"c", false); }, true, true, true, 3},
        {"empty name refused", load, [](memory_store& s) { return s.set_int(u"", 3); }, false, false, false, 2},
        {"NaN over NaN",
         [](memory_store& s) {
             // NaN never compares equal to itself, so setting NaN over a stored NaN counts as a
             // change: the row expects both flags raised.
             s.set_float(u"f", std::nan(""));
             make_clean(s);
             return true;
         },
         [](memory_store& s) { return s.set_float(u"f", std::nan("")); }, true, true, true, 1},
        {"remove existing", load, [](memory_store& s) { return s.remove(u"b"); }, true, true, true, 1},
        {"remove missing", load, [](memory_store& s) { return s.remove(u"zz"); }, false, false, false, 2},
        {"clear with entries", load, [](memory_store& s) { return s.clear(); }, true, true, true, 0},
        {"clear when empty", none, [](memory_store& s) { return s.clear(); }, true, false, false, 0},
        {"import merged line", load, [](memory_store& s) { return s.import_entries({u"c.int=3"}, true); }, true, true,
         true, 3},
        {"import bad lines without merge drops entries", load,
         [](memory_store& s) {
             // Without merge the import replaces the entries even when no line parses: both loaded
             // entries are dropped, the count falls to 0 and both flags rise.
             return s.import_entries({u"junk", u"=x"}, false);
         },
         true, true, true, 0},
        {"import bad lines into an empty store", none,
         [](memory_store& s) {
             // The same import on an empty store drops nothing, so neither flag is raised.
             return s.import_entries({u"junk", u"=x"}, false);
         },
         true, false, false, 0},
        {"import keeps an earlier change",
         [](memory_store& s) {
             // Setup leaves a changed and dirty, so the merged import of an unparsable line must
             // keep both flags and both entries.
             loaded(s);
             return s.set_int(u"a", 5);
         },
         [](memory_store& s) { return s.import_entries({u"junk"}, true); }, true, true, true, 2},
        {"set_modified raises the store flag only", load, [](memory_store& s) { return s.set_modified(u"a", true); },
         true, true, false, 2},
        {"set_modified of a missing entry", load, [](memory_store& s) { return s.set_modified(u"zz", true); }, false,
         false, false, 2},
        {"set_modified_all true", load, [](memory_store& s) { return s.set_modified_all(true); }, true, true, false, 2},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below, since all rows share these assertions.
        SCOPED_TRACE(c.what);
        memory_store s;
        ASSERT_TRUE(c.setup(s));
        EXPECT_EQ(c.action(s), c.result);
        EXPECT_EQ(s.is_modified(), c.modified);
        EXPECT_EQ(s.is_dirty(), c.dirty);
        EXPECT_EQ(s.count(), c.count);
    }
}

// The per-entry flag rises only when the value really changes: setting a to the 1 it already holds
// leaves it clear, 9 raises it, and an unknown name reports false.
TEST_F(MemoryStoreTest, EntryFlagsFollowChanges) {
    memory_store s;
    loaded(s);
    EXPECT_FALSE(s.is_modified(u"a"));
    s.set_int(u"a", 1);
    EXPECT_FALSE(s.is_modified(u"a"));
    s.set_int(u"a", 9);
    EXPECT_TRUE(s.is_modified(u"a"));
    EXPECT_FALSE(s.is_modified(u"b"));
    EXPECT_FALSE(s.is_modified(u"missing"));
}

TEST_F(MemoryStoreTest, GettersConvertBetweenTypes) {
    memory_store s;
    s.set_string(u"num", u"42");
    s.set_string(u"word", u"abc");
    s.set_string(u"yes", u"yes");
    s.set_int(u"i", 7);
    s.set_float(u"f", 2.9);
    s.set_float(u"fneg", -2.9);
    s.set_float(u"fbig", 1e30);
    s.set_bool(u"b", true);
    // The full int64 range as bounds, so no row's integer is refused for range.
    const std::int64_t lo = INT64_MIN, hi = INT64_MAX;
    struct {
        const char16_t* name;
        const char16_t* str;
        std::int64_t i;
        double f;
        bool b;
    } cases[] = {
        {u"num", u"42", 42, 42.0, true},     {u"word", u"abc", -1, -1.0, false}, {u"yes", u"yes", -1, -1.0, true},
        {u"i", u"7", 7, 7.0, true},          {u"f", u"2.9", 2, 2.9, true},       {u"fneg", u"-2.9", -2, -2.9, true},
        {u"fbig", u"1E+30", -1, 1e30, true}, {u"b", u"1", 1, 1.0, true},         {u"missing", u"def", -1, -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(s.get_string(c.name, u"def"), c.str);
        EXPECT_EQ(s.get_int(c.name, -1, lo, hi), c.i);
        EXPECT_DOUBLE_EQ(s.get_float(c.name, -1.0), c.f);
        EXPECT_EQ(s.get_bool(c.name, false), c.b);
    }
    // With bounds 0..30 the value 31 lies outside and the default 5 comes back; with 0..31 it is
    // inside, so the upper bound is inclusive.
    s.set_int(u"t", 31);
    EXPECT_EQ(s.get_int(u"t", 5, 0, 30), 5);  // never clamped
    EXPECT_EQ(s.get_int(u"t", 5, 0, 31), 31);
    EXPECT_EQ(s.type_of(u"f"), value_float);
    EXPECT_EQ(s.type_of(u"missing"), value_none);
}

TEST_F(MemoryStoreTest, EmptyStoreForms) {
    memory_store s;
    s.set_int(u"x", 1);
    // Adding and removing one entry leaves the store empty but dirty, so the writes below still
    // have something to clear.
    s.remove(u"x");
    ASSERT_TRUE(s.is_dirty());
    memory_stream bin;
    ASSERT_TRUE(s.write_binary(bin));
    // An empty store's binary form is the four magic bytes and a little-endian count of zero,
    // eight bytes in all.
    EXPECT_EQ(bytes_of(bin), (std::vector<std::uint8_t>{0x00, 0xFC, 0xFA, 0x03, 0, 0, 0, 0}));
    EXPECT_FALSE(s.is_dirty());
    s.set_int(u"x", 1);
    s.remove(u"x");
    memory_stream text;
    ASSERT_TRUE(s.write_text(text, true));
    // The empty text form is zero bytes: nothing at all is written when there are no entries.
    EXPECT_EQ(text.size(), 0u);
    EXPECT_FALSE(s.is_dirty());
}

TEST_F(MemoryStoreTest, BothFormsRoundTrip) {
    memory_store s;
    // The literal has more digits than a double holds and rounds to 3.141592653589793, so the
    // exact comparison below checks that both forms keep every bit of a float.
    s.set_float(u"pi", 3.14159265358979311599796346854);
    s.set_int(u"neg", -12);
    s.set_bool(u"on", true);
    s.set_string(u"text", u"caf\u00e9 \u4e2d");
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        memory_stream m;
        ASSERT_TRUE(binary ? s.write_binary(m) : s.write_text(m, true));
        m.rewind();
        memory_store back;
        int line = -1;
        // read is given no form, so it must tell binary from text by the bytes themselves.
        ASSERT_TRUE(back.read(m, &line));
        wstring_list a, b;
        s.export_entries(a, true);
        back.export_entries(b, true);
        EXPECT_EQ(a, b);
        EXPECT_EQ(back.get_float(u"pi", 0), 3.141592653589793);
        // Read entries come back flagged as modified, while the store's own flags stay clear.
        EXPECT_TRUE(back.is_modified(u"pi"));
        EXPECT_FALSE(back.is_modified());
        EXPECT_FALSE(back.is_dirty());
    }
}

// The binary form byte by byte, as files written by this and later versions
// hold it: magic, count, then per entry name, type name and value text, each a
// little-endian byte count and UTF-16LE units, in name order.
TEST_F(MemoryStoreTest, BinaryFormLayout) {
    // The magic followed by a count of 4 in little-endian order.
    std::vector<std::uint8_t> expected = {0x00, 0xFC, 0xFA, 0x03, 4, 0, 0, 0};
    // Appends one field: its length in bytes, units times two, as four little-endian bytes, then
    // each UTF-16 unit low byte first; "int" becomes 6,0,0,0 then 'i',0,'n',0,'t',0.
    auto str = [&](const std::u16string& t) {
        const std::uint32_t n = static_cast<std::uint32_t>(t.size() * 2);
        for (int i = 0; i < 4; ++i) expected.push_back(std::uint8_t(n >> (8 * i)));
        for (char16_t c : t) {
            expected.push_back(std::uint8_t(c & 0xFF));
            expected.push_back(std::uint8_t(c >> 8));
        }
    };
    // Listed in name order B, F, N, S although the setters below run in another order, so the
    // writer must sort; true is written as "1" and 0.25 as "0.25".
    const std::u16string entries[][3] = {
        {u"B", u"bool", u"1"}, {u"F", u"float", u"0.25"}, {u"N", u"int", u"-5"}, {u"S", u"str", u"\u00e9\u4e2d"}};
    for (const auto& e : entries)
        for (const auto& part : e) str(part);

    memory_store s;
    s.set_string(u"S", u"\u00e9\u4e2d");
    s.set_int(u"N", -5);
    s.set_float(u"F", 0.25);
    s.set_bool(u"B", true);
    memory_stream out;
    ASSERT_TRUE(s.write_binary(out));
    EXPECT_EQ(bytes_of(out), expected);

    // Reading the hand-built bytes back checks that the reader takes exactly this layout and
    // restores each type.
    memory_stream in;
    in.write(expected.data(), expected.size());
    in.rewind();
    memory_store back;
    ASSERT_TRUE(back.read_binary(in));
    EXPECT_EQ(back.type_of(u"B"), value_bool);
    EXPECT_TRUE(back.get_bool(u"B", false));
    EXPECT_EQ(back.type_of(u"F"), value_float);
    EXPECT_EQ(back.get_float(u"F", 0), 0.25);
    EXPECT_EQ(back.get_int(u"N", 0, INT64_MIN, INT64_MAX), -5);
    EXPECT_EQ(back.get_string(u"S", u""), u"\u00e9\u4e2d");
}

// The binary form is read strictly: only what the writer makes is taken, and
// anything else leaves the store as it was.
TEST_F(MemoryStoreTest, BinaryReaderTakesOnlyWholeWrittenForms) {
    using strings = std::vector<std::u16string>;
    struct form_case {
        const char* what;
        // The count written after the magic, which may differ from the number of field triples
        // that follow.
        std::uint32_t count;
        strings fields;           // name, type name, value text, ...
        std::size_t extra_bytes;  // zero bytes after the fields
        bool accepted;
        int entries;
    };
    // An empty name ends the entries only when the data ends with it: count 3 with two entries is
    // taken, while an empty name followed by more entries, or by stray zero bytes, is refused.
    const form_case cases[] = {
        {"as written", 2, {u"a", u"int", u"1", u"b", u"str", u"x"}, 0, true, 2},
        {"no entries", 0, {}, 0, true, 0},
        {"an empty name where the data ends", 3, {u"a", u"int", u"1", u"b", u"str", u"x", u"", u"", u""}, 0, true, 2},
        {"an empty name with entries after it",
         4,
         {u"a", u"str", u"1", u"", u"str", u"", u"c", u"str", u"y"},
         0,
         false,
         0},
        {"data after the last entry", 1, {u"a", u"int", u"1"}, 4, false, 0},
        {"data after an empty name", 2, {u"a", u"int", u"1", u"", u"", u""}, 12, false, 0},
        {"fewer entries than counted", 2, {u"one", u"int", u"1"}, 0, false, 0},
        {"an unknown type", 2, {u"a", u"double", u"1", u"b", u"str", u"x"}, 0, false, 0},
        {"names out of order", 2, {u"b", u"str", u"x", u"a", u"str", u"y"}, 0, false, 0},
        {"a name twice", 2, {u"a", u"str", u"x", u"a", u"str", u"y"}, 0, false, 0},
        {"an integer not as written", 1, {u"n", u"int", u"010"}, 0, false, 0},
        {"an integer with more after it", 1, {u"n", u"int", u"12abc"}, 0, false, 0},
        {"a bool not as written", 1, {u"b", u"bool", u"true"}, 0, false, 0},
        {"a NUL in a value", 1, {u"s", u"str", std::u16string(u"a\0", 2)}, 0, false, 0},
        {"a NUL in a name", 1, {std::u16string(u"s\0", 2), u"str", u"a"}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_stream m;
        m.write_u32(settings_binary_magic);
        m.write_u32(c.count);
        // The fields go in as write_wstring writes them, then extra_bytes zeros follow.
        for (const auto& f : c.fields) m.write_wstring(f);
        for (std::size_t i = 0; i < c.extra_bytes; ++i) m.write_u8(0);
        m.rewind();
        memory_store s;
        s.set_int(u"keep", 1);
        // keep, with the store clean, shows the outcome: an accepted read replaces keep and raises
        // the modified flag, while a refused one leaves keep and the flags as they were.
        make_clean(s);
        EXPECT_EQ(s.read_binary(m), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(s.count(), c.entries);
            EXPECT_EQ(s.type_of(u"keep"), value_none);
            EXPECT_TRUE(s.is_modified());
        } else {
            EXPECT_EQ(s.count(), 1);
            EXPECT_EQ(s.get_int(u"keep", 0, 0, 9), 1);
            EXPECT_FALSE(s.is_modified());
        }
        // Reading leaves the store undirty either way.
        EXPECT_FALSE(s.is_dirty());
    }

    // A store that is not made clean, reused for three refusals in a row.
    memory_store s;
    s.set_int(u"keep", 1);
    {
        memory_stream m;  // an impossible count
        m.write_u32(settings_binary_magic);
        // Only the count follows the magic; no entry data is written.
        m.write_u32(53687091);
        m.rewind();
        EXPECT_FALSE(s.read_binary(m));
    }
    {
        memory_stream m;  // a string over the limit fails without throwing
        m.write_u32(settings_binary_magic);
        m.write_u32(1);
        // A single length field follows, with no string data behind it.
        m.write_u32(0xA00002);
        m.rewind();
        // The outer EXPECT_NO_THROW turns an exception thrown during the read into a test failure
        // rather than an abort.
        EXPECT_NO_THROW(EXPECT_FALSE(s.read_binary(m)));
    }
    memory_stream other;
    // Four bytes that are not the magic.
    other.write_u32(0x12345678);
    other.rewind();
    EXPECT_FALSE(s.read_binary(other));
    // After all three refusals keep still holds 1.
    EXPECT_EQ(s.get_int(u"keep", 0, 0, 9), 1);
}

TEST_F(MemoryStoreTest, TextReaderSkipsCommentsAndReportsBadLines) {
    struct text_case {
        const char* what;
        std::string text;
        // The 1-based number of the first line that is refused.
        int bad_line;  // 0: read
        int entries;
    };
    const text_case cases[] = {
        {"comments and sections", "[Main]\n  # comment\n\n // note\nA.int = 5\nB=text\n", 0, 2},
        {"a line that starts with ;", "[Main]\nA.int = 5\nB=text\n;x\nC=1\n", 4, 0},
        {"a line of NULs", std::string("A.int=5\n\0\0\0\n", 12), 2, 0},
        {"NULs at the end of a value", std::string("A.int=5\0\0\n", 10), 1, 0},
        {"a control character",
         "A.int=5\x0b"
         "B=1\n",
         1, 0},
        {"a tab inside a value", "A=x\ty\n", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_store s;
        s.set_int(u"keep", 1);
        memory_stream m;
        put_utf8(m, c.text);
        int line = -1;
        // read_text returns true only when no line was refused, and reports the refused line, or
        // 0, through the pointer.
        EXPECT_EQ(s.read_text(m, &line), c.bad_line == 0);
        EXPECT_EQ(line, c.bad_line);
        if (c.bad_line == 0) {
            EXPECT_EQ(s.count(), c.entries);
        } else {
            EXPECT_EQ(s.count(), 1);  // a bad line leaves the store as it was
            EXPECT_EQ(s.get_int(u"keep", 0, 0, 9), 1);
        }
    }

    memory_store s;
    s.set_int(u"keep", 1);
    memory_stream utf16;  // UTF-16 cut inside its last unit
    for (char16_t c : std::u16string(u"A=1\r\n")) utf16.write_u16(c);
    utf16.write_u8('B');
    utf16.rewind();
    utf16.set_text_encoding(encoding_utf16);
    int line = -1;
    EXPECT_FALSE(s.read_text(utf16, &line));
    EXPECT_EQ(line, 2);

    memory_stream empty;
    line = 9;
    // An empty stream fails read_text and resets the line to 0 from the 9 set above, and the
    // entries stay.
    EXPECT_FALSE(s.read_text(empty, &line));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(s.count(), 1);
    EXPECT_TRUE(s.read(empty, &line));  // nothing to read is no error
    EXPECT_EQ(s.count(), 1);
}

// Settings as the program keeps them, in both forms of a file, damaged as a
// disk or a crash damages files: a tail of zeros, one flipped bit.
class DamagedSettingsTest : public MemoryStoreTest {
protected:
    // Eight entries covering all four value types.
    static void fill(memory_store& s) {
        s.set_int(u"THROTTLE", 70);
        s.set_int(u"DEF_SCHEME", 3);
        s.set_int(u"RENAME_COUNT", 12);
        s.set_bool(u"SAVE_LOG", true);
        s.set_bool(u"ABORT_ON_ERROR", false);
        s.set_string(u"LANGUAGE", u"fr");
        s.set_string(u"LAST_FOLDER", u"/home/ana/Documents");
        s.set_float(u"WINDOW_SCALE", 1.25);
    }
    static std::vector<std::uint8_t> form(bool binary) {
        memory_store s;
        fill(s);
        memory_stream m;
        EXPECT_TRUE(binary ? s.write_binary(m) : s.write_text(m, true));
        return bytes_of(m);
    }
    // Reads bytes into a store that held one entry of its own; the lines it
    // then holds, or nullopt when the read refused the data (and the store
    // was left as it was).
    static std::optional<wstring_list> read_back(const std::vector<std::uint8_t>& bytes) {
        memory_store s;
        s.set_int(u"keep", 1);
        memory_stream m;
        m.write(bytes.data(), bytes.size());
        m.rewind();
        wstring_list lines;
        // A refused read must leave keep as the only entry, holding 1.
        if (!s.read(m, nullptr)) {
            EXPECT_EQ(s.get_int(u"keep", 0, 0, 9), 1);
            EXPECT_EQ(s.count(), 1);
            return std::nullopt;
        }
        s.export_entries(lines, true);
        return lines;
    }
    // How many lines of a are not in b.
    static std::size_t missing(const wstring_list& a, const wstring_list& b) {
        std::size_t n = 0;
        // Each line of a absent from b adds one, duplicates included.
        for (const auto& l : a) n += std::find(b.begin(), b.end(), l) == b.end();
        return n;
    }
};

TEST_F(DamagedSettingsTest, EveryZeroedTailIsRefused) {
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const auto good = form(binary);
        ASSERT_TRUE(read_back(good));
        int damaged = 0;
        // For each start position, every byte from there to the end becomes zero.
        for (std::size_t from = 0; from < good.size(); ++from) {
            auto bytes = good;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), 0);
            if (bytes == good) continue;  // the tail was zeros already
            ++damaged;
            EXPECT_FALSE(read_back(bytes)) << "zeros from byte " << from << " of " << good.size();
        }
        // More than 100 damaged copies must have been tried, so a form ending in a long run of
        // zeros cannot pass by skipping most positions.
        EXPECT_GT(damaged, 100);
    }
}

// The binary form has no checksum, so a flipped bit inside a name or a text
// cannot be seen; a flip anywhere in its structure (magic, count, lengths,
// type names) is refused, and no flip drops an entry or changes its type.
TEST_F(DamagedSettingsTest, FlippedBitsInTheBinaryForm) {
    const auto good = form(true);
    memory_store original;
    fill(original);
    // Types in the order names lists them, to compare with what survives a flip.
    std::vector<value_type> types;
    {
        wstring_list names;
        original.names(names);
        for (const auto& n : names) types.push_back(original.type_of(n));
    }
    // Which bytes carry structure: magic, count, every length, the type names.
    std::vector<bool> structure(good.size(), false);
    // The first eight bytes, magic and count, are structure.
    std::fill(structure.begin(), structure.begin() + 8, true);
    // Fields come in triples of name, type name and value; every length is structure, and for the
    // type name (field % 3 == 1) its text too. The first name, ABORT_ON_ERROR, is 14 units, so its
    // length says 28 and the walk moves from 8 to 40, where the length of "bool" begins.
    for (std::size_t pos = 8, field = 0; pos < good.size(); ++field) {
        // The length is read little-endian from the undamaged form, so the walk follows the layout
        // as written.
        const std::uint32_t length = good[pos] | good[pos + 1] << 8 | good[pos + 2] << 16 | good[pos + 3] << 24;
        std::fill(structure.begin() + static_cast<std::ptrdiff_t>(pos),
                  structure.begin() + static_cast<std::ptrdiff_t>(pos + 4), true);
        if (field % 3 == 1)
            std::fill(structure.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                      structure.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length), true);
        pos += 4 + length;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bytes = good;
            bytes[i] ^= std::uint8_t(1u << bit);
            memory_store s;
            memory_stream m;
            m.write(bytes.data(), bytes.size());
            m.rewind();
            // Every single-bit flip of every byte is tried, and refusals are accepted.
            if (!s.read_binary(m)) continue;
            // A taken flip must lie in a name or a value text, never in a byte marked as
            // structure.
            EXPECT_FALSE(structure[i]) << "byte " << i << " bit " << bit << " was taken";
            wstring_list names;
            s.names(names);
            std::vector<value_type> read_types;
            for (const auto& n : names) read_types.push_back(s.type_of(n));
            // The entries read must match the original in number and type, in name order.
            EXPECT_EQ(read_types, types) << "byte " << i << " bit " << bit;
        }
    }
}

// The text form is for people to read and edit: a changed letter reads as a
// changed letter. A flip that makes a NUL or a control character (a line
// break among them) is refused, and no flip reaches beyond its own line.
TEST_F(DamagedSettingsTest, FlippedBitsInTheTextForm) {
    const auto good = form(false);
    const auto original = read_back(good);
    ASSERT_TRUE(original);
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bytes = good;
            bytes[i] ^= std::uint8_t(1u << bit);
            // Clearing bit 0 rounds down to the start of the two-byte unit holding byte i: byte 7
            // gives unit 6.
            const std::size_t unit = i & ~std::size_t(1);
            // The damaged unit, rebuilt low byte first.
            const char16_t c = static_cast<char16_t>(bytes[unit] | bytes[unit + 1] << 8);
            const auto read = read_back(bytes);
            // (A new line break splits a line in two, which the check below covers.)
            if (c < 32 && c != u'\t' && c != u'\n') {
                EXPECT_FALSE(read) << "byte " << i << " bit " << bit;
            }
            if (read) {
                // Any taken flip may lose at most one original line and add at most one line of
                // its own.
                EXPECT_LE(missing(*original, *read), 1u) << "byte " << i << " bit " << bit;
                EXPECT_LE(missing(*read, *original), 1u) << "byte " << i << " bit " << bit;
            }
        }
    }
}

TEST_F(MemoryStoreTest, ReadDetectsTheEncoding) {
    memory_stream m;
    const char16_t text[] = u"\uFEFFname.str=\u00e9t\u00e9\r\nn.int=0x10\r\n";
    // Writes units up to, not including, the terminating zero: a BOM, then two CRLF lines, with no
    // encoding set on the stream.
    for (std::size_t i = 0; text[i]; ++i) m.write_u16(text[i]);
    m.rewind();
    memory_store s;
    ASSERT_TRUE(s.read(m, nullptr));
    EXPECT_EQ(s.get_string(u"name", u""), u"\u00e9t\u00e9");
    // "0x10" in an int entry reads as hex 16.
    EXPECT_EQ(s.get_int(u"n", 0, INT64_MIN, INT64_MAX), 16);
}

TEST_F(MemoryStoreTest, TextFormCanHold) {
    struct {
        const char16_t* name;
        const char16_t* value;
        bool holds;
    } cases[] = {
        {u"LANGUAGE", u"fr", true}, {u"a.b", u"1", false},         {u"a=b", u"1", false}, {u"#x", u"1", false},
        {u"[x", u"1", false},       {u"//x", u"1", false},         {u" x", u"1", false},  {u"x", u"two\nlines", false},
        {u"x", u"cr\rx", false},    {u"x", u" padded", false},     {u"x", u"", true},     {u"x;y", u"a=b.c", true},
        {u"\uFEFFx", u"1", false},  {u"x", u"\u4e00\u4e8c", true},
    };
    for (const auto& c : cases) {
        memory_store s;
        s.set_string(c.name, c.value);
        EXPECT_EQ(s.text_form_can_hold(), c.holds)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    // Mostly units whose low byte is zero: the text form would be taken for
    // big-endian UTF-16 when read back.
    for (char16_t unit : {u'\u4e00', u'\uac00', u'\u0100'}) {
        memory_store s;
        s.set_string(u"x", wstring(2000, unit));
        // Each of these units has a low byte of 0; unit plus one, 0x4E01 for the first, does not,
        // and the same 2000 units can be held.
        EXPECT_FALSE(s.text_form_can_hold()) << int(unit);
        s.set_string(u"x", wstring(2000, static_cast<char16_t>(unit + 1)));
        EXPECT_TRUE(s.text_form_can_hold()) << int(unit + 1);
    }
}

TEST_F(MemoryStoreTest, CopyFromReplacesEntries) {
    memory_store a, b;
    a.set_int(u"n", 3);
    a.set_float(u"f", 0.25);
    b.set_string(u"old", u"gone");
    // The copy replaces b's own entry rather than merging with it: only f and n remain, in name
    // order, and b is dirty.
    ASSERT_TRUE(b.copy_from(a));
    wstring_list names;
    b.names(names);
    EXPECT_EQ(names, (wstring_list{u"f", u"n"}));
    EXPECT_EQ(b.type_of(u"f"), value_float);
    EXPECT_TRUE(b.is_dirty());
}

class MemoryStoreFileTest : public MemoryStoreTest {
protected:
    // Widens each byte to one unit, so only ASCII paths come through intact.
    static wstring wide(const std::string& s) { return wstring(s.begin(), s.end()); }
    kdtest::temp_dir tmp;
    // Initialised from tmp, which must stay declared before it so it is constructed first.
    std::string dir = tmp.path();
};

TEST_F(MemoryStoreFileTest, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    const std::string path = dir + "/KDura Main.cfg";
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(5000, 'x');  // longer than what replaces it
    }
    memory_store s;
    s.set_int(u"THROTTLE", 70);
    ASSERT_TRUE(s.save(wide(path)));
    EXPECT_FALSE(s.is_dirty());
    // Under 100 bytes means none of the 5000 old bytes survive after the new content.
    EXPECT_LT(fs::file_size(path), 100u);
    memory_store back;
    ASSERT_TRUE(back.load(wide(path), nullptr));
    EXPECT_EQ(back.get_int(u"THROTTLE", 0, 0, 100), 70);
    // The folder holds only the config file, so the save left no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    s.set_int(u"THROTTLE", 71);
    // Saving into a folder that does not exist fails and leaves the store dirty.
    EXPECT_FALSE(s.save(wide(dir + "/missing/x.cfg")));
    EXPECT_TRUE(s.is_dirty());
    EXPECT_FALSE(back.load(wide(dir + "/missing/x.cfg"), nullptr));
}

// Elevated through pkexec for a user, a save in a folder of that user leaves
// a file the user's own processes can read and save; a save elsewhere stays
// the process's own.
TEST_F(MemoryStoreFileTest, AnElevatedSaveInTheUsersFolderLeavesTheUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The test needs a second account that is not root to act as the user.
    struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no user \"nobody\" here";
    const std::string users = dir + "/users", roots = dir + "/roots";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // the user can reach its folder
    ASSERT_EQ(::mkdir(users.c_str(), 0700), 0);
    ASSERT_EQ(::chown(users.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
    // Sets PKEXEC_UID to that account for this scope only.
    kdtest::scoped_env acting("PKEXEC_UID", std::to_string(nobody->pw_uid));

    memory_store s;
    s.set_int(u"THROTTLE", 70);
    for (const std::string& folder : {users, roots}) ASSERT_TRUE(s.save(wide(folder + "/KDura Main.cfg"))) << folder;
    struct stat st {};
    ASSERT_EQ(::lstat((users + "/KDura Main.cfg").c_str(), &st), 0);
    // The file in the user's folder belongs to the user and only the owner may read and write it,
    // while the one in root's folder stays owned by uid 0.
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat((roots + "/KDura Main.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace

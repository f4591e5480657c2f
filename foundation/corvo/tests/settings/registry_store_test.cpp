/*
 * Tests the registry-backed settings stores against a registry that platform::reg_set_root
 * redirects into a temporary directory for each test. Each test opens a store on the user hive
 * under Software\<company>\<product> and writes through the store's typed setters. It then checks
 * two things: what the store reads back, and which raw registry value kinds were written, seen
 * through the fixture's kind helper or through platform calls. SetUp installs English locale facts
 * so float text has a known decimal separator. TearDown clears the read-only flag, then the root
 * redirect, then the locale, so no test leaks state into the next.
 */
#include <corvo/locale_info.h>
#include <corvo/memory_store.h>
#include <corvo/registry_store.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <kdtest/temp_dir.h>

#include <cstdlib>
#include <filesystem>

#include "english_facts.h"

using namespace corvo;
namespace fs = std::filesystem;

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The redirect must be in place before any store or key opens, or they would reach the
        // real registry.
        platform::reg_set_root(root);
        corvo_test::install_english_facts();
    }
    void TearDown() override {
        // ClosedAndReadOnlyStores makes the machine hive read-only; clearing it here also covers a
        // test that stopped early on a failed assertion.
        platform::reg_set_read_only(platform::reg_hklm, false);
        platform::reg_set_root("");
        locale_info::reset_for_testing();
    }
    // Gives the raw registry kind of a value under the test product key, or -1 when that key
    // cannot be opened.
    static registry_value_kind kind(const wstring& name) {
        registry_key k;
        if (!k.open(hkey_current_user, u"Software\\Morrowfen\\KDura", registry_read)) return -1;
        return k.value_kind(name);
    }
    kdtest::temp_dir tmp;
    // Members initialize in declaration order, so tmp already exists when its path is taken here;
    // swapping the two fields would read an unconstructed temp_dir.
    std::string root = tmp.path();
};

TEST_F(RegistryStoreTest, IntegersAndFloatsAsRegistryValues) {
    native_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    ASSERT_TRUE(s.set_int(u"five", 5));
    // 2147483648 is one past the largest 32-bit signed value, so it is expected as a QWORD, while
    // 5 and -1 fit a DWORD.
    ASSERT_TRUE(s.set_int(u"big", 2147483648LL));
    ASSERT_TRUE(s.set_int(u"minus", -1));
    ASSERT_TRUE(s.set_bool(u"on", true));
    // Floats are stored as text ("0.5"), not as a numeric registry kind, while booleans become
    // DWORDs.
    ASSERT_TRUE(s.set_float(u"half", 0.5));
    EXPECT_EQ(kind(u"five"), registry_kind_dword);
    EXPECT_EQ(kind(u"big"), registry_kind_qword);
    EXPECT_EQ(kind(u"minus"), registry_kind_dword);
    EXPECT_EQ(kind(u"on"), registry_kind_dword);
    EXPECT_EQ(kind(u"half"), registry_kind_sz);
    registry_key k;
    ASSERT_TRUE(k.open(hkey_current_user, u"Software\\Morrowfen\\KDura", registry_read));
    // The DWORD written for -1 must read back as -1, so read_integer treats the 32 bits as signed.
    EXPECT_EQ(k.read_integer(u"minus"), -1);
    EXPECT_EQ(k.read_string(u"half"), u"0.5");

    EXPECT_EQ(s.get_int(u"big", 0, INT64_MIN, INT64_MAX), 2147483648LL);
    EXPECT_EQ(s.get_int(u"five", 0, 0, 4), 0);  // outside the range: the default
    // type_of follows the registry kind rather than the setter used: the float stored as text
    // reports value_str and the bool stored as a DWORD reports value_int.
    EXPECT_EQ(s.type_of(u"half"), value_str);
    EXPECT_EQ(s.type_of(u"on"), value_int);
    EXPECT_EQ(s.get_float(u"half", 0), 0.5);
    EXPECT_TRUE(s.get_bool(u"on", false));
    // A DWORD reads back as decimal text, so 5 becomes "5".
    EXPECT_EQ(s.get_string(u"five", u""), u"5");
}

TEST_F(RegistryStoreTest, StringValuesReadAsNumbers) {
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    s.set_string(u"num", u"12");
    s.set_string(u"word", u"true");
    // "12" parses as a number, but "true" does not, so get_int returns its default 7 and get_float
    // its default 1.5.
    EXPECT_EQ(s.get_int(u"num", 0, INT64_MIN, INT64_MAX), 12);
    EXPECT_EQ(s.get_int(u"word", 7, INT64_MIN, INT64_MAX), 7);
    EXPECT_FALSE(s.get_bool(u"word", false));  // a word reads as the default
    EXPECT_EQ(s.get_float(u"word", 1.5), 1.5);
    EXPECT_EQ(s.get_string(u"missing", u"def"), u"def");
}

TEST_F(RegistryStoreTest, ModifiedFlags) {
    {
        registry_store w;
        ASSERT_TRUE(w.open(settings_user_write, u"Morrowfen", u"KDura"));
        w.set_int(u"a", 1);
        w.set_string(u"b", u"x");
    }
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    // A fresh open reports values already in the key as modified until set_modified_all(false)
    // clears the flags.
    EXPECT_TRUE(s.is_modified());
    EXPECT_TRUE(s.is_modified(u"a"));
    EXPECT_FALSE(s.is_modified(u"missing"));
    s.set_modified_all(false);
    EXPECT_FALSE(s.is_modified(u"a"));
    // Writing an equal value succeeds without setting the flag, so the store-wide is_modified
    // stays false.
    EXPECT_TRUE(s.set_int(u"a", 1));  // unchanged
    EXPECT_TRUE(s.set_string(u"b", u"x"));
    EXPECT_FALSE(s.is_modified());
    EXPECT_TRUE(s.set_int(u"a", 2));
    EXPECT_TRUE(s.is_modified());
    EXPECT_TRUE(s.is_modified(u"a"));
    EXPECT_FALSE(s.is_modified(u"b"));
    EXPECT_TRUE(s.set_modified(u"b", true));
    EXPECT_TRUE(s.is_modified(u"b"));
    // set_modified on an absent name fails instead of creating an entry.
    EXPECT_FALSE(s.set_modified(u"missing", true));
    s.close();
    EXPECT_FALSE(s.is_modified());
}

TEST_F(RegistryStoreTest, OtherValueTypesAreNoEntries) {
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    s.set_int(u"n", 1);
    {
        // Writes a REG_BINARY value straight through the platform layer, a kind the store has no
        // setter for.
        platform::reg_key k;
        ASSERT_EQ(
            platform::reg_open_key(platform::reg_hkcu, u"Software\\Morrowfen\\KDura", platform::reg_key_all_access, k),
            platform::reg_success);
        const std::uint8_t b[] = {1, 2};
        ASSERT_EQ(platform::reg_set_value(k, u"blob", platform::reg_binary, b, 2), platform::reg_success);
    }
    wstring_list names, lines;
    ASSERT_TRUE(s.names(names));
    // names and count include the binary value, but export skips it and type_of reports
    // value_none.
    EXPECT_EQ(names, (wstring_list{u"n", u"blob"}));
    ASSERT_TRUE(s.export_entries(lines, true));
    EXPECT_EQ(lines, (wstring_list{u"n.int=1"}));
    EXPECT_EQ(s.type_of(u"blob"), value_none);
    EXPECT_EQ(s.count(), 2);
}

TEST_F(RegistryStoreTest, ImportAndCopy) {
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    s.set_string(u"old", u"gone");
    // The line without "=" is skipped while the others import: "b.bool=yes" becomes a DWORD 1 and
    // the untyped "t=text" becomes a string. "old" survives, so this import adds to the key rather
    // than replacing it.
    ASSERT_TRUE(s.import_entries({u"x.int=7", u"no equals sign", u"f.float=0.25", u"b.bool=yes", u"t=text"}, true));
    EXPECT_EQ(kind(u"x"), registry_kind_dword);
    EXPECT_EQ(s.get_int(u"x", 0, INT64_MIN, INT64_MAX), 7);
    EXPECT_EQ(s.get_string(u"f", u""), u"0.25");
    EXPECT_EQ(s.get_int(u"b", 0, 0, 1), 1);
    EXPECT_EQ(s.get_string(u"t", u""), u"text");
    EXPECT_EQ(s.get_string(u"old", u""), u"gone");

    memory_store m;
    m.set_int(u"only", 3);
    // copy_from replaces the whole content: afterwards only the copied "only" remains.
    ASSERT_TRUE(s.copy_from(m));
    wstring_list names;
    s.names(names);
    EXPECT_EQ(names, (wstring_list{u"only"}));
}

// A name the registry could not list again is refused when stored, so that
// listing, export, clear and copy keep working.
TEST_F(RegistryStoreTest, TooLongNamesAreRefusedAtTheWrite) {
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    // A name of 255 units is refused and one of 254 is accepted. The failed import keeps "a",
    // written before the bad line, but not "c", written after it.
    const wstring too_long(255, u'L');
    EXPECT_FALSE(s.set_int(too_long, 1));
    EXPECT_FALSE(s.set_string(too_long, u"x"));
    EXPECT_FALSE(s.import_entries({u"a.int=1", too_long + u".int=2", u"c.int=3"}, true));
    ASSERT_TRUE(s.set_int(wstring(254, u'M'), 4));
    wstring_list names, lines;
    ASSERT_TRUE(s.names(names));
    EXPECT_EQ(names, (wstring_list{u"a", wstring(254, u'M')}));
    ASSERT_TRUE(s.export_entries(lines, true));
    EXPECT_EQ(lines.size(), 2u);
    memory_store m;
    // The 254-unit name survives a round trip: copied out to memory, cleared, then copied back,
    // the count stays 2.
    ASSERT_TRUE(m.copy_from(s));
    EXPECT_EQ(m.count(), 2);
    EXPECT_TRUE(s.clear());
    EXPECT_EQ(s.count(), 0);
    ASSERT_TRUE(s.copy_from(m));
    EXPECT_EQ(s.count(), 2);
}

TEST_F(RegistryStoreTest, ClearKeepsTheKeyOpen) {
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_write, u"Morrowfen", u"KDura"));
    s.set_int(u"a", 1);
    s.set_int(u"b", 2);
    s.set_modified_all(false);
    // A subkey makes deleting and recreating the key impossible; clearing
    // value by value still works.
    registry_key child;
    ASSERT_TRUE(child.create(hkey_current_user, u"Software\\Morrowfen\\KDura\\Child"));
    EXPECT_TRUE(s.clear());
    EXPECT_EQ(s.count(), 0);
    // clear marks the store modified even though every flag was cleared just before.
    EXPECT_TRUE(s.is_modified());
    // The key is still open after clear, so new values can be written at once.
    EXPECT_TRUE(s.set_int(u"c", 3));
    EXPECT_EQ(s.get_int(u"c", 0, 0, 10), 3);
}

TEST_F(RegistryStoreTest, ClosedAndReadOnlyStores) {
    registry_store s;
    // Three failed opens: a missing product key in read mode, the closed mode, and an empty
    // product. The store stays closed, reads give defaults, writes fail and count is 0.
    EXPECT_FALSE(s.open(settings_user_read, u"Morrowfen", u"Missing"));
    EXPECT_FALSE(s.open(settings_closed, u"Morrowfen", u"KDura"));
    EXPECT_FALSE(s.open(settings_user_write, u"Morrowfen", u""));
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.get_int(u"a", 4, 0, 10), 4);
    EXPECT_FALSE(s.set_int(u"a", 1));
    EXPECT_EQ(s.count(), 0);
    {
        registry_store w;
        ASSERT_TRUE(w.open(settings_user_write, u"Morrowfen", u"KDura"));
        w.set_int(u"a", 1);
    }
    // Read mode opens the existing key, but every mutating call fails and the value stays 1.
    ASSERT_TRUE(s.open(settings_user_read, u"Morrowfen", u"KDura"));
    EXPECT_EQ(s.get_int(u"a", 4, 0, 10), 1);
    EXPECT_FALSE(s.set_int(u"a", 2));
    EXPECT_FALSE(s.remove(u"a"));
    EXPECT_FALSE(s.clear());
    EXPECT_FALSE(s.flush());
    EXPECT_FALSE(s.import_entries({u"a.int=3"}, true));
    EXPECT_EQ(s.get_int(u"a", 4, 0, 10), 1);

    platform::reg_set_read_only(platform::reg_hklm, true);  // no administrator rights
    registry_store m;
    // The common write mode needs write access to the machine hive, so it fails once that hive is
    // read-only.
    EXPECT_FALSE(m.open(settings_common_write, u"Morrowfen", u"KDura"));
}

TEST_F(RegistryStoreTest, RemoveStoreReportsTheProductKey) {
    // Two products under one company let the test check when the company key itself goes away.
    for (const char16_t* product : {u"KDura", u"Other"}) {
        registry_store w;
        ASSERT_TRUE(w.open(settings_user_write, u"Morrowfen", product));
        w.set_int(u"a", 1);
    }
    registry_store s;
    ASSERT_TRUE(s.open(settings_user_read, u"Morrowfen", u"KDura"));
    EXPECT_FALSE(s.remove_store(u"Morrowfen", u"KDura", true));  // refused while open
    s.close();
    // Only the product key goes; the company key stays because it still holds the other product.
    EXPECT_TRUE(s.remove_store(u"Morrowfen", u"KDura", true));
    registry_key k;
    EXPECT_FALSE(k.open(hkey_current_user, u"Software\\Morrowfen\\KDura", registry_read));
    EXPECT_TRUE(k.open(hkey_current_user, u"Software\\Morrowfen", registry_read));  // still holds Other
    EXPECT_FALSE(s.remove_store(u"Morrowfen", u"KDura", true));                     // no longer there
    EXPECT_TRUE(s.remove_store(u"Morrowfen", u"Other", true));
    // Removing the last product also removes the now empty company key.
    EXPECT_FALSE(k.open(hkey_current_user, u"Software\\Morrowfen", registry_read));
}

}  // namespace

/*
 * Tests registry_key, which opens, creates, reads, writes and deletes keys and their typed values
 * in hives such as current user and local machine, against a registry kept under a temporary
 * folder. SetUp points the platform layer at that folder, and TearDown lifts any read-only mark on
 * the machine hive and clears the root, so tests stay independent. The raw helper plants values
 * byte by byte through the platform layer, giving sizes and types the typed writers are not asked
 * for. Errors are checked as exceptions whose class and message are compared as one string.
 */
#include <corvo/registry_key.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <kdtest/temp_dir.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvo;
namespace fs = std::filesystem;

namespace {

// Runs f and returns "<kind>: <text>" of what it threw, or "" when nothing.
template <class F>
std::string thrown(F&& f) {
    // Handlers run in order, so each derived class comes before its base: range_error before
    // runtime_error, and out_of_range, length_error and invalid_argument before logic_error; any
    // other exception escapes.
    try {
        f();
    } catch (const std::range_error& e) {
        return std::string("range_error: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::length_error& e) {
        return std::string("length_error: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    }
    return "";
}

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override { platform::reg_set_root(root); }
    void TearDown() override {
        // Lifts the read-only mark one test sets on the machine hive, so it cannot reach later
        // tests.
        platform::reg_set_read_only(platform::reg_hklm, false);
        platform::reg_set_root("");
    }
    // Stores raw data through the registry layer itself.
    static void raw(const wstring& path, const wstring& name, std::uint32_t type, std::vector<std::uint8_t> data) {
        platform::reg_key k;
        ASSERT_EQ(platform::reg_create_key(platform::reg_hkcu, path, platform::reg_key_all_access, k),
                  platform::reg_success);
        ASSERT_EQ(platform::reg_set_value(k, name, type, data.data(), static_cast<std::uint32_t>(data.size())),
                  platform::reg_success);
    }
    kdtest::temp_dir tmp;
    // Initialised from tmp, which is declared before it and so constructed first.
    std::string root = tmp.path();
};

TEST_F(RegistryKeyTest, IntegerReaders) {
    registry_key k;
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\T"));
    // 0xFFFFFFFF cast to int32 is -1, so every reader below sees -1.
    k.write_dword(u"d", static_cast<std::int32_t>(0xFFFFFFFF));
    k.write_qword(u"q", 4294967296LL);
    k.write_qword(u"small", -3);
    EXPECT_EQ(k.read_dword(u"d"), -1);
    EXPECT_EQ(k.read_integer(u"d"), -1);
    EXPECT_EQ(k.read_string(u"d"), u"-1");
    // 4294967296 is 2^32, one past what 32 bits hold, so read_dword throws while read_integer and
    // read_string return the whole value.
    EXPECT_EQ(thrown([&] { k.read_dword(u"q"); }), "range_error: range error");
    EXPECT_EQ(k.read_integer(u"q"), 4294967296LL);
    EXPECT_EQ(k.read_string(u"q"), u"4294967296");
    // A qword that fits in 32 bits, such as -3, reads through read_dword.
    EXPECT_EQ(k.read_dword(u"small"), -3);
    EXPECT_EQ(k.value_kind(u"d"), registry_kind_dword);
    EXPECT_EQ(k.value_kind(u"q"), registry_kind_qword);
}

TEST_F(RegistryKeyTest, IntegersOfTheWrongSizeAreNoIntegers) {
    // A dword must be exactly 4 bytes and a qword 8: sizes of 2, 5 and 4 make all three readers
    // throw "invalid type".
    raw(u"Software\\T", u"short", platform::reg_dword, {1, 2});
    raw(u"Software\\T", u"long", platform::reg_dword, {1, 0, 0, 0, 0});
    raw(u"Software\\T", u"q4", platform::reg_qword, {1, 0, 0, 0});
    registry_key k;
    ASSERT_TRUE(k.open(hkey_current_user, u"Software\\T", registry_read));
    for (const char16_t* name : {u"short", u"long", u"q4"}) {
        EXPECT_EQ(thrown([&] { k.read_dword(name); }), "runtime_error: invalid type");
        EXPECT_EQ(thrown([&] { k.read_integer(name); }), "runtime_error: invalid type");
        EXPECT_EQ(thrown([&] { k.read_string(name); }), "runtime_error: invalid type");
    }
}

TEST_F(RegistryKeyTest, StringReaders) {
    raw(u"Software\\T", u"no_nul", platform::reg_sz, {'a', 0, 'b', 0});
    // Three bytes are no whole number of UTF-16 units, and the value reads as empty.
    raw(u"Software\\T", u"odd", platform::reg_sz, {'a', 0, 'b'});
    raw(u"Software\\T", u"empty", platform::reg_expand_sz, {});
    // The units are a, 0, b, 0, 0; the string keeps the inner NULs but drops the last, giving
    // "a\0b\0" of four units.
    raw(u"Software\\T", u"multi", platform::reg_multi_sz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
    raw(u"Software\\T", u"bin", platform::reg_binary, {1, 2, 3});
    registry_key k;
    ASSERT_TRUE(k.open(hkey_current_user, u"Software\\T", registry_read));
    EXPECT_EQ(k.read_string(u"no_nul"), u"ab");
    EXPECT_EQ(k.read_string(u"odd"), u"");
    EXPECT_EQ(k.read_string(u"empty"), u"");
    EXPECT_EQ(k.read_string(u"multi"), wstring(u"a\0b\0", 4));
    EXPECT_EQ(k.value_kind(u"multi"), registry_kind_multi_sz);
    EXPECT_EQ(k.value_kind(u"bin"), registry_kind_binary);
    EXPECT_EQ(thrown([&] { k.read_string(u"bin"); }), "runtime_error: invalid type");
    EXPECT_EQ(thrown([&] { k.read_integer(u"no_nul"); }), "runtime_error: invalid type");
    EXPECT_EQ(thrown([&] { k.value_kind(u"missing"); }), "runtime_error: not found");
    EXPECT_FALSE(k.has_value(u"missing"));
    // Value names match regardless of case: BIN finds bin.
    EXPECT_TRUE(k.has_value(u"BIN"));
}

TEST_F(RegistryKeyTest, StringWriters) {
    registry_key k;
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\T"));
    // 8190 units is the longest string taken; one more throws and stores nothing.
    k.write_string(u"max", wstring(8190, u'x'));
    EXPECT_EQ(k.read_string(u"max").size(), 8190u);
    EXPECT_EQ(thrown([&] { k.write_string(u"over", wstring(8191, u'x')); }), "length_error: invalid size");
    EXPECT_FALSE(k.has_value(u"over"));
    k.write_string_typed(u"path", u"%HOME%\\x", reg_type_expand_sz);
    EXPECT_EQ(k.value_kind(u"path"), registry_kind_expand_sz);
    EXPECT_EQ(k.read_string(u"path"), u"%HOME%\\x");  // never expanded
    // 4 is no string type, so write_string_typed refuses it and writes nothing.
    EXPECT_EQ(thrown([&] { k.write_string_typed(u"n", u"12", 4 /* REG_DWORD */); }),
              "invalid_argument: invalid argument");
    EXPECT_FALSE(k.has_value(u"n"));
}

// Every name a writer takes can be listed again: 254 units is the longest.
TEST_F(RegistryKeyTest, ValueNamesAreListableOrRefused) {
    registry_key k;
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\T"));
    const wstring longest(254, u'n');
    k.write_dword(longest, 1);
    // Names of 255 and 300 units are refused by every writer and never stored, so only the
    // 254-unit name is listed.
    for (const wstring& name : {wstring(255, u'd'), wstring(300, u'q'), wstring(255, u's')}) {
        EXPECT_EQ(thrown([&] { k.write_dword(name, 1); }), "invalid_argument: invalid argument");
        EXPECT_EQ(thrown([&] { k.write_qword(name, 1); }), "invalid_argument: invalid argument");
        EXPECT_EQ(thrown([&] { k.write_string(name, u"x"); }), "invalid_argument: invalid argument");
        EXPECT_FALSE(k.has_value(name));
    }
    ASSERT_EQ(k.value_count(), 1);
    EXPECT_EQ(k.value_name(0), longest);
}

TEST_F(RegistryKeyTest, MisuseThrows) {
    registry_key closed;
    registry_key ro;
    {
        // w is closed at the end of this block, before ro opens the same key read-only.
        registry_key w;
        ASSERT_TRUE(w.create(hkey_current_user, u"Software\\T"));
        w.write_dword(u"v", 1);
    }
    ASSERT_TRUE(ro.open(hkey_current_user, u"Software\\T", registry_read));
    using op = std::function<void(registry_key&)>;
    struct {
        const char* what;
        op action;
        bool reads;
    } ops[] = {
        {"write_dword", [](registry_key& k) { k.write_dword(u"v", 2); }, false},
        {"write_qword", [](registry_key& k) { k.write_qword(u"v", 2); }, false},
        {"write_string", [](registry_key& k) { k.write_string(u"v", u"x"); }, false},
        {"delete_value", [](registry_key& k) { k.delete_value(u"v"); }, false},
        {"flush", [](registry_key& k) { k.flush(); }, false},
        {"recreate", [](registry_key& k) { k.recreate(); }, false},
        {"value_count", [](registry_key& k) { k.value_count(); }, true},
        {"has_value", [](registry_key& k) { k.has_value(u"v"); }, true},
        {"read_string", [](registry_key& k) { k.read_string(u"v"); }, true},
    };
    for (const auto& o : ops) {
        SCOPED_TRACE(o.what);
        // Every operation on a key never opened throws "invalid state"; on the read-only key only
        // the writers throw.
        EXPECT_EQ(thrown([&] { o.action(closed); }), "logic_error: invalid state");
        EXPECT_EQ(thrown([&] { o.action(ro); }), o.reads ? "" : "logic_error: read-only error");
    }
    EXPECT_EQ(ro.read_integer(u"v"), 1);
    // With one value, index 1 and index -1 are both out of range.
    EXPECT_EQ(thrown([&] { ro.value_name(1); }), "out_of_range: invalid index");
    EXPECT_EQ(thrown([&] { ro.value_name(-1); }), "out_of_range: invalid index");
    EXPECT_EQ(ro.value_name(0), u"v");
}

TEST_F(RegistryKeyTest, PathsAndOpening) {
    registry_key k;
    // An empty path is refused for create, though open takes it as the hive root below; 254 units
    // is the longest path, 255 is refused everywhere.
    EXPECT_EQ(thrown([&] { k.create(hkey_current_user, u""); }), "invalid_argument: invalid argument");
    EXPECT_EQ(thrown([&] { k.create(hkey_current_user, wstring(255, u'a')); }), "invalid_argument: invalid argument");
    EXPECT_EQ(thrown([&] { k.open(hkey_current_user, wstring(255, u'a'), registry_read); }),
              "invalid_argument: invalid argument");
    EXPECT_EQ(thrown([&] { k.delete_key(hkey_current_user, wstring(255, u'a')); }),
              "invalid_argument: invalid argument");
    ASSERT_TRUE(k.create(hkey_current_user, wstring(254, u'a')));
    ASSERT_TRUE(k.open(hkey_current_user, u"", registry_read));  // the hive root
    EXPECT_EQ(k.path(), u"");
    EXPECT_EQ(k.access(), registry_read);

    // A failed open keeps the key that was open.
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\Kept"));
    EXPECT_FALSE(k.open(hkey_current_user, u"Software\\Missing", registry_read));
    // 9 names no hive; like the missing path, the refusal leaves Software\Kept open and writable.
    EXPECT_FALSE(k.open(9, u"Software", registry_read));
    EXPECT_EQ(k.path(), u"Software\\Kept");
    EXPECT_NO_THROW(k.write_dword(u"x", 1));

    k.set_view(registry_view_64);  // another view closes
    EXPECT_EQ(k.access(), registry_closed);
    EXPECT_EQ(k.view(), registry_view_64);
    ASSERT_TRUE(k.open(hkey_current_user, u"Software\\Kept", registry_read_write));
    k.set_view(registry_view_64);  // the same view keeps it open
    EXPECT_EQ(k.access(), registry_read_write);
    registry_key v32;
    v32.set_view(registry_view_32);
    // A key created through one view opens through the other, so both views see the same keys
    // here.
    ASSERT_TRUE(v32.open(hkey_current_user, u"Software\\Kept", registry_read));  // views share keys
    EXPECT_EQ(v32.read_integer(u"x"), 1);
}

TEST_F(RegistryKeyTest, DeleteAndRecreate) {
    registry_key k;
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\Co\\Prod"));
    k.write_dword(u"a", 1);
    k.write_string(u"b", u"x");
    // recreate empties the key of its values and leaves it open read-write.
    ASSERT_TRUE(k.recreate());
    EXPECT_EQ(k.access(), registry_read_write);
    EXPECT_EQ(k.value_count(), 0);
    k.write_dword(u"c", 3);

    registry_key other;
    // delete_key does not remove a key that still has a subkey; once Prod is gone the same call
    // succeeds.
    EXPECT_FALSE(other.delete_key(hkey_current_user, u"Software\\Co"));  // has a subkey
    EXPECT_TRUE(k.delete_key(hkey_current_user, u"Software\\Co\\Prod"));
    EXPECT_EQ(k.access(), registry_closed);  // its own key: closed
    EXPECT_FALSE(k.open(hkey_current_user, u"Software\\Co\\Prod", registry_read));
    EXPECT_TRUE(other.delete_key(hkey_current_user, u"Software\\Co"));

    // A key with subkeys cannot be recreated: the object is left closed.
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\P\\Child"));
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\P"));
    EXPECT_FALSE(k.recreate());
    EXPECT_EQ(k.access(), registry_closed);
}

TEST_F(RegistryKeyTest, KeyDeletedBehindAHandleFails) {
    registry_key k, killer;
    ASSERT_TRUE(k.create(hkey_current_user, u"Software\\Gone"));
    ASSERT_TRUE(killer.delete_key(hkey_current_user, u"Software\\Gone"));
    // The handle outlives its key: writes and counts throw "failed", while flush reports false
    // without throwing.
    EXPECT_EQ(thrown([&] { k.write_dword(u"v", 1); }), "runtime_error: failed");
    EXPECT_EQ(thrown([&] { k.value_count(); }), "runtime_error: failed");
    EXPECT_FALSE(k.flush());
}

TEST_F(RegistryKeyTest, MachineHiveWithoutAdministratorRights) {
    registry_key k;
    ASSERT_TRUE(k.create(hkey_local_machine, u"SOFTWARE\\Morrowfen"));
    k.write_string(u"Installed", u"1");
    k.close();
    // Marks the machine hive read-only, as for a process without administrator rights: creating,
    // opening for writing and deleting are refused, and reading still works.
    platform::reg_set_read_only(platform::reg_hklm, true);
    EXPECT_FALSE(k.create(hkey_local_machine, u"SOFTWARE\\Other"));
    EXPECT_FALSE(k.open(hkey_local_machine, u"SOFTWARE\\Morrowfen", registry_read_write));
    EXPECT_FALSE(k.create(hkey_classes_root, u"Drive\\ShellEx"));
    EXPECT_FALSE(k.delete_key(hkey_local_machine, u"SOFTWARE\\Morrowfen"));
    // Paths and value names match regardless of case.
    ASSERT_TRUE(k.open(hkey_local_machine, u"software\\morrowfen", registry_read));
    EXPECT_EQ(k.read_string(u"installed"), u"1");
}

TEST(RegistryKeyWow64, SixtyFourBitBuildIsNotWow64) {
    // Only a 64-bit build is checked; a 32-bit build skips.
    if (sizeof(void*) != 8) GTEST_SKIP() << "a 32-bit build";
    EXPECT_FALSE(is_wow64_process());
    EXPECT_FALSE(running_on_wow64());
}

}  // namespace

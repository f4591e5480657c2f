#include <corvo/path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

using namespace corvo;
using kdtest::exists_nofollow;
using kdtest::temp_dir;
using kdtest::write_text;

namespace {

wstring w(const std::string& bytes) {
    return to_wide_default(bytes);
}

}  // namespace

TEST(PathText, SeparatorIsTheSlashOnly) {
    EXPECT_EQ(path_separator_w(u"a\\b"), u'/');
    EXPECT_EQ(path_separator_w(u""), u'/');
    EXPECT_EQ(path_separator("a/b"), '/');

    struct row {
        wstring path, with, without;
    } rows[] = {
        {u"/tmp", u"/tmp/", u"/tmp"},
        {u"/tmp/", u"/tmp/", u"/tmp"},
        {u"", u"", u""},
        {u"/", u"/", u"/"},
        {u"a\\", u"a\\/", u"a\\"},
        {u"a//", u"a//", u"a/"},
        {u"report ", u"report /", u"report "},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(with_trailing_separator_w(r.path), r.with);
        EXPECT_EQ(without_trailing_separator_w(r.path), r.without);
    }
    EXPECT_EQ(with_trailing_separator("/tmp"), "/tmp/");
    EXPECT_EQ(with_trailing_separator(""), "");
}

TEST(PathText, AbsoluteAndNativeForms) {
    struct row {
        wstring path;
        bool absolute;
        wstring native;
    } rows[] = {
        {u"/x", true, u"/x"},
        {u"x", false, u"x"},
        {u"./a", false, u"./a"},
        {u"\\x", false, u"\\x"},
        {u"C:x", false, u"C:x"},
        {u"", false, u""},
        {u"/data//new/", true, u"/data/new/"},
        {u"//srv///share", true, u"/srv/share"},
        {u"a\\\\b", false, u"a\\\\b"},  // backslashes are name characters
        {u"/name ", true, u"/name "},   // names are never trimmed
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_absolute(r.path), r.absolute) << std::string(r.path.begin(), r.path.end());
        EXPECT_EQ(native_path(r.path), r.native);
    }
    const wstring long_relative = u"d//" + wstring(300, u'a');
    EXPECT_EQ(native_path(long_relative), u"d/" + wstring(300, u'a'));
    const wstring long_absolute = u"/" + wstring(300, u'b');
    EXPECT_EQ(long_path(long_absolute), long_absolute);
    EXPECT_EQ(collapse_separators(u"a..b...c", u'.'), u"a.b.c");
    EXPECT_EQ(collapse_separators(u"/", u'/'), u"/");
}

TEST(PathText, SplitsIntoFolderNameAndExtension) {
    struct row {
        wstring path, folder, base, extension;
    } rows[] = {
        {u"/dir.x/file.tar.gz", u"/dir.x/", u"file.tar", u".gz"},
        {u"name", u"", u"name", u""},
        {u".profile", u"", u"", u".profile"},
        {u"/dir/", u"/dir/", u"", u""},
        {u"a\\b.txt", u"", u"a\\b", u".txt"},
        {u"/x/report ", u"/x/", u"report ", u""},
        {u"/x/a.b ", u"/x/", u"a", u".b "},
        {u"/", u"/", u"", u""},
    };
    for (const auto& r : rows) {
        wstring folder, base, extension, name;
        split_path_ext_w(r.path, folder, base, extension);
        EXPECT_EQ(folder, r.folder);
        EXPECT_EQ(base, r.base);
        EXPECT_EQ(extension, r.extension);
        split_dir_and_name_w(r.path, folder, name);
        EXPECT_EQ(name, r.base + r.extension);
        EXPECT_EQ(dir_name_w(r.path), r.folder);
        EXPECT_EQ(file_name_w(r.path), r.base + r.extension);
        EXPECT_EQ(file_name_w(r.path, false), r.base);
    }
    std::string folder, name, extension;
    split_path("/a.b/c.d", true, folder, name, extension);
    EXPECT_EQ(folder, "/a.b/");
    EXPECT_EQ(name, "c");
    EXPECT_EQ(extension, ".d");
    EXPECT_EQ(dir_name("/a/b"), "/a/");
}

TEST(PathText, NarrowPathsAreFileSystemBytes) {
    const std::string bytes = "/t/\xFF\xC3\xA9name";
    const wstring wide = to_wide_default(bytes);
    EXPECT_EQ(wide, u"/t/\xDCFF\u00E9name");
    EXPECT_EQ(to_narrow_default(wide), bytes);
    EXPECT_EQ(to_wide_default(std::string("a\0b", 3)), u"");
    EXPECT_EQ(to_narrow_default(wstring(u"a\0b", 3)), "");
    EXPECT_EQ(to_narrow_default(wstring(1, char16_t(0xD800))), "");
}

class PathOps : public ::testing::Test {
protected:
    temp_dir dir;
    wstring at(const std::string& name) const { return w(dir / name); }
};

TEST_F(PathOps, KindsNeverFollowLinks) {
    write_text(dir / "file", "x");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct row {
        const char* name;
        int kind;
    } rows[] = {{"file", path_file},       {"sub", path_directory},   {"link", path_file},  {"fifo", path_file},
                {"missing", path_missing}, {"sub//", path_directory}, {"link/", path_file}, {"link//", path_file}};
    for (const auto& r : rows) {
        EXPECT_EQ(get_path_kind(at(r.name)), r.kind) << r.name;
        EXPECT_EQ(get_path_kind_narrow(dir / r.name), r.kind) << r.name;
    }
    EXPECT_TRUE(is_file(at("link")));
    EXPECT_FALSE(is_directory(at("link")));
    EXPECT_TRUE(is_directory_narrow(dir.path()));
    EXPECT_TRUE(is_file_narrow(dir / "fifo"));
}

TEST_F(PathOps, NamesThatHurtOnLinux) {
    // A backslash, a trailing blank, bytes that are not UTF-8: each names exactly its own file.
    const char* names[] = {"a\\b", "report ", "\xFF\xFEname", "caf\xC3\xA9"};
    write_text(dir / "a", "not this");
    write_text(dir / "b", "not this");
    write_text(dir / "report", "not this");
    for (const char* name : names) write_text(dir / name, "12345");
    for (const char* name : names) {
        path_stat st;
        EXPECT_EQ(stat_path(at(name), st), path_file) << name;
        EXPECT_EQ(st.size, 5u) << name;
        wstring moved = at(name) + u".moved";
        EXPECT_TRUE(move_file(at(name), moved, false)) << name;
        EXPECT_TRUE(exists_nofollow(dir / name + ".moved")) << name;
        EXPECT_TRUE(remove_path(moved)) << name;
        EXPECT_FALSE(exists_nofollow(dir / name + ".moved")) << name;
    }
    for (const char* other : {"a", "b", "report"}) EXPECT_TRUE(exists_nofollow(dir / other)) << other;
}

TEST_F(PathOps, StatRecords) {
    write_text(dir / "file", "1234567");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_text(dir / ".hidden", "");
    write_text(dir / "ro", "");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    struct stat file_st {};
    ASSERT_EQ(::stat((dir / "file").c_str(), &file_st), 0);

    struct row {
        const char* name;
        int kind;
        std::uint64_t size;
        bool modified;
        bool reparse;
        int flags;
    } rows[] = {
        {"file", path_file, 7, true, false, 0},
        {"sub", path_directory, 0, false, false, 0},
        {"link", path_file, 0, true, true, 0},
        {"fifo", path_file, 0, true, false, 0},
        {".hidden", path_file, 0, true, false, file_hidden},
        {"ro", path_file, 0, true, false, file_read_only},
    };
    for (const auto& r : rows) {
        path_stat st;
        EXPECT_EQ(stat_path(at(r.name), st), r.kind) << r.name;
        EXPECT_EQ(st.kind, r.kind) << r.name;
        EXPECT_EQ(st.size, r.size) << r.name;
        EXPECT_EQ(st.modified != -1, r.modified) << r.name;
        EXPECT_EQ(st.is_reparse_point, r.reparse) << r.name;
        EXPECT_EQ(st.flags, r.flags) << r.name;
    }
    path_stat st;
    stat_path(at("file"), st);
    EXPECT_EQ(st.modified, file_st.st_mtim.tv_sec);

    st.size = 99;
    st.flags = 3;
    EXPECT_EQ(stat_path(at("missing"), st), path_missing);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(st.modified, -1);
    EXPECT_EQ(st.flags, 0);

    EXPECT_TRUE(stat_path(u"/", st) == path_directory && st.is_reparse_point);  // a mount root
}

TEST_F(PathOps, ReadOnlyFlag) {
    write_text(dir / "f", "x");
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0644), 0);
    EXPECT_TRUE(set_file_flags(at("f"), file_read_only | file_archive | file_hidden));
    path_stat st;
    stat_path(at("f"), st);
    EXPECT_EQ(st.flags & file_read_only, file_read_only);
    EXPECT_TRUE(set_file_flags(at("f"), file_read_only));  // already so
    EXPECT_TRUE(set_file_flags(at("f"), 0));
    stat_path(at("f"), st);
    EXPECT_EQ(st.flags, 0);
    EXPECT_FALSE(set_file_flags(at("missing"), 0));
}

TEST_F(PathOps, ALinkToAnOutsideFolderIsNeverFollowed) {
    temp_dir outside;
    write_text(outside / "keep", "precious");
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);

    EXPECT_EQ(get_path_kind(at("link")), path_file);
    for (const char* spelling : {"link/", "link//"}) {
        path_stat st;
        EXPECT_EQ(stat_path(at(spelling), st), path_file) << spelling;
        EXPECT_TRUE(st.is_reparse_point) << spelling;
        EXPECT_EQ(get_path_kind(at(spelling)), path_file) << spelling;
    }
    EXPECT_FALSE(set_file_flags(at("link/"), file_read_only));
    EXPECT_FALSE(set_file_flags(at("link"), file_read_only));
    EXPECT_TRUE(remove_path(at("link/")));
    EXPECT_FALSE(exists_nofollow(dir / "link"));

    struct stat st {};
    ASSERT_EQ(::stat(outside.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::ifstream in(outside / "keep");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
}

TEST_F(PathOps, RemoveAndCreate) {
    write_text(dir / "ro", "x");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0444), 0);
    EXPECT_TRUE(remove_path(at("ro")));
    EXPECT_FALSE(exists_nofollow(dir / "ro"));

    EXPECT_TRUE(create_directory(at("d")));
    EXPECT_FALSE(create_directory(at("d")));
    EXPECT_FALSE(create_directory(at("x/y")));
    write_text(dir / "d/inner", "x");
    EXPECT_FALSE(remove_path(at("d")));
    EXPECT_TRUE(exists_nofollow(dir / "d/inner"));
    EXPECT_TRUE(remove_path(at("d/inner")));
    EXPECT_TRUE(remove_path(at("d//")));
    EXPECT_FALSE(remove_path(at("missing")));
}

TEST_F(PathOps, MoveOntoAnExistingFileLeavesItIntact) {
    write_text(dir / "from", "new");
    write_text(dir / "to", "old");
    EXPECT_FALSE(move_file(at("from"), at("to"), false));
    std::ifstream to(dir / "to");
    std::string content;
    to >> content;
    EXPECT_EQ(content, "old");
    EXPECT_TRUE(exists_nofollow(dir / "from"));

    EXPECT_TRUE(move_file(at("from"), at("to"), true));
    std::ifstream replaced(dir / "to");
    replaced >> content;
    EXPECT_EQ(content, "new");
    EXPECT_FALSE(exists_nofollow(dir / "from"));
}

TEST_F(PathOps, VolumeInformation) {
    volume_info info;
    ASSERT_TRUE(get_volume_info(w(dir.path()), info));
    EXPECT_GT(info.total_bytes, 0u);
    EXPECT_EQ(info.used_bytes, info.total_bytes - info.free_bytes);
    EXPECT_FALSE(info.root_path.empty());
    EXPECT_EQ(info.root_path.back(), u'/');
    EXPECT_FALSE(info.file_system_name.empty());
    EXPECT_GT(info.max_component_length, 0u);

    volume_info untouched;
    untouched.serial_number = 42;
    EXPECT_FALSE(get_volume_info(at("missing"), untouched));
    EXPECT_EQ(untouched.serial_number, 42u);
    EXPECT_TRUE(untouched.root_path.empty());
}

// The extended attributes of what a job removes: each value is replaced by
// random bytes of its length, put on the medium, and the attribute removed,
// before the file or folder goes; one that cannot be replaced or removed is
// named in the log with the system's reason, and the job ends with a warning.
// A folder that stays after its values were replaced gets them back; the
// system's own (access control lists, security labels) are never touched.
#include "test_util.h"
#include <kdtest/skip.h>

#include <platform/fs_syscalls.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include <sys/xattr.h>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace pfs = platform::fs;

namespace {

// Records, and keeps the value each attribute holds when it is removed.
class peeking_syscalls : public pfs::recording_syscalls {
public:
    int remove_attribute(int fd, const char* name) override {
        char buffer[65536];
        const ssize_t n = ::fgetxattr(fd, name, buffer, sizeof buffer);
        {
            std::lock_guard lock(mutex_);
            at_removal_[name] = n < 0 ? std::string("(unreadable)") : std::string(buffer, static_cast<std::size_t>(n));
        }
        return recording_syscalls::remove_attribute(fd, name);
    }
    std::map<std::string, std::string> at_removal() const {
        std::lock_guard lock(mutex_);
        return at_removal_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> at_removal_;
};

// Another program makes a file in the folder that is about to go, once its
// values are replaced: right before its removal.
class making_file_before_rmdir : public pfs::recording_syscalls {
public:
    int unlinkat(int dir_fd, const char* name, int flags) override {
        if ((flags & AT_REMOVEDIR) && !made.exchange(true)) {
            const int fd = ::openat(dir_fd, (std::string(name) + "/late").c_str(),
                                    O_CREAT | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) ::close(fd);
        }
        return recording_syscalls::unlinkat(dir_fd, name, flags);
    }
    std::atomic<bool> made{false};
};

std::string value_of(char c, std::size_t length) {
    return std::string(length, c);
}

// The item at path gets "user.origin" (a value of 3012 bytes) and
// "user.note" (24); false where the file system takes no user attributes.
bool give_attributes(const std::string& path) {
    const std::string origin = value_of('o', 3012), note = value_of('n', 24);
    return ::setxattr(path.c_str(), "user.origin", origin.data(), origin.size(), 0) == 0 &&
           ::setxattr(path.c_str(), "user.note", note.data(), note.size(), 0) == 0;
}

// The three ways an item goes: a file chosen itself (removed by its writer),
// a file in a chosen folder (removed with the other files of its folder), and
// that folder. Each has the attributes above.
struct chosen_tree {
    explicit chosen_tree(const std::string& base)
        : file(base + "/chosen"), folder(base + "/folder"), inner(base + "/folder/inner") {}
    bool make() {
        fs::create_directories(folder);
        write_text(file, "data");
        write_text(inner, "data");
        return give_attributes(file) && give_attributes(inner) && give_attributes(folder);
    }
    std::string file, folder, inner;
};

// A zero-pass job of paths under calls; its log.
corvo::wstring_list run_under(pfs::recording_syscalls& calls, kdengine& e, const std::vector<std::string>& paths) {
    job_options o;
    o.scheme = scheme_zero;
    pfs::scoped_syscalls use(calls);
    return run_files_job(e, paths, o);
}

// Whether the log has line followed by the path line of path.
bool names_path(const corvo::wstring_list& lines, const corvo::wstring& line, const std::string& path) {
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        if (lines[k] == line && lines[k + 1] == u"Path: " + W(path)) return true;
    return false;
}

// A folder on a file system that takes user attributes, access control lists
// and security labels, the same wherever the tests run: an ext4 image of the
// test's own, with 4 KiB blocks (a value of 3012 bytes fits a block of its
// own). (The journal's checkpoint, which the wipe uses there, needs root too.)
class attribute_folder {
public:
    // False, with the reason, where it cannot be had.
    bool make(std::string& why) {
        if (::geteuid() != 0) {
            why = "an ext4 image of the test's own needs root";
            return false;
        }
        image_ = attached_image(dir_.path(), 64u << 20, {image_format::kind::ext4, 4096, {}}, why);
        if (!image_) return false;
        path_ = dir_ / "mnt";
        return image_->mount(path_, why);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    temp_dir dir_;
    std::unique_ptr<loop_image> image_;
    std::string path_;
};

// Every extended attribute of path itself, by name, with its value.
std::map<std::string, std::string> attributes_of(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[65536];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t v = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        out[names + at] = v < 0 ? std::string("(unreadable)") : std::string(value, static_cast<std::size_t>(v));
    }
    return out;
}

// An access control list (its extended attribute's value): the owner's
// rights, user 1's, none for the owning group, a mask, none for others.
std::string access_list(std::uint16_t owner, std::uint16_t user1) {
    const std::uint32_t version = 2;
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {{0x01, owner, 0xffffffffu},
                   {0x02, user1, 1},
                   {0x04, 0, 0xffffffffu},
                   {0x10, user1, 0xffffffffu},
                   {0x20, 0, 0xffffffffu}};
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

}  // namespace

TEST(Attributes, EachValueIsReplacedInItsLengthAndPutOnTheMediumBeforeItIsRemoved) {
    attribute_folder t;
    std::string why;
    if (!t.make(why)) KD_FIXTURE_SKIP(why);
    chosen_tree tree(t.path());
    ASSERT_TRUE(tree.make());
    peeking_syscalls calls;
    kdengine e;
    const auto lines = run_under(calls, e, {tree.file, tree.folder});
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_FALSE(fs::exists(tree.file));
    EXPECT_FALSE(fs::exists(tree.folder));

    // Three items, two attributes each: every one replaced and removed.
    const auto replaced = calls.records(pfs::call::replace_attribute);
    const auto removed = calls.records(pfs::call::remove_attribute);
    EXPECT_EQ(replaced.size(), 6u);
    EXPECT_EQ(removed.size(), 6u);
    for (const auto& r : replaced) {
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.length == 3012 || r.length == 24) << r.length;
    }
    // What each held when it went: random bytes of its own length.
    for (const auto& [name, held] : calls.at_removal()) {
        SCOPED_TRACE(name);
        const std::string old = name == "user.origin" ? value_of('o', 3012) : value_of('n', 24);
        EXPECT_EQ(held.size(), old.size());
        EXPECT_NE(held, old);
    }
    // Between an item's replacements and its removals, a sync of its file
    // system and a write of its journal home.
    const auto all = calls.records();
    for (const auto& first_removal : removed) {
        bool replaced_before = false, synced_between = false, settled_between = false;
        for (const auto& c : all) {
            if (c.what == pfs::call::syncfs && replaced_before) synced_between = c.result == 0;
            if (c.what == pfs::call::journal_checkpoint && synced_between) settled_between = c.result == 0;
            if (c.fd != first_removal.fd) continue;
            if (c.what == pfs::call::replace_attribute) {
                replaced_before = true;
                synced_between = settled_between = false;
            }
            if (c.what == pfs::call::remove_attribute) break;
        }
        EXPECT_TRUE(replaced_before && synced_between && settled_between) << "descriptor " << first_removal.fd;
    }
}

TEST(Attributes, TheValuesOfAFoldersFilesReachTheMediumTogether) {
    // Files with attributes, as downloads keep where they came from: the
    // values of a folder's files are put on the medium in one go, as their
    // data is, not one sync and one journal checkpoint per file; so are
    // those of files chosen one by one in a folder (select all, and wipe).
    struct row {
        const char* what;
        bool one_by_one;
        std::size_t checkpoints, syncfs, fsyncs;
    } rows[] = {
        // One checkpoint for the files' values, one for the folders' names;
        // three rounds of renames of the files, three renames of their folder.
        {"the folder chosen", false, 2, 4, 6},
        // The folder stays: no folder names to write home, no folder renames.
        {"its files chosen one by one", true, 1, 2, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        attribute_folder t;
        std::string why;
        if (!t.make(why)) KD_FIXTURE_SKIP(why);
        const std::string chosen = t / "downloads";
        fs::create_directories(chosen);
        const int files = 40;
        std::vector<std::string> paths;
        for (int n = 0; n < files; ++n) {
            const std::string file = chosen + "/file" + std::to_string(n);
            write_text(file, std::string(4096, 'd'));
            ASSERT_TRUE(give_attributes(file));
            paths.push_back(file);
        }
        if (!r.one_by_one) paths = {chosen};
        pfs::recording_syscalls calls;
        kdengine e;
        const auto lines = run_under(calls, e, paths);
        EXPECT_EQ(e.state(), state_finished);
        EXPECT_EQ(fs::exists(chosen), r.one_by_one);
        if (r.one_by_one) {
            EXPECT_EQ(list_names(chosen), std::vector<std::string>{});
        }
        EXPECT_EQ(calls.count(pfs::call::replace_attribute), 2u * files);
        EXPECT_EQ(calls.count(pfs::call::remove_attribute), 2u * files);
        EXPECT_LE(calls.count(pfs::call::journal_checkpoint), r.checkpoints);
        EXPECT_LE(calls.count(pfs::call::syncfs), r.syncfs);
        EXPECT_LE(calls.count(pfs::call::fsync), r.fsyncs) << "the renames' syncs, not one per file";
    }
}

TEST(Attributes, OneThatCannotBeReplacedOrRemovedIsNamedWithItsReasonAndTheJobWarns) {
    struct row {
        const char* what;
        std::function<void(pfs::recording_syscalls&)> fault;
        corvo::wstring line;  // the WARNING line, for each of the three items
    } rows[] = {
        {"the replacement is refused",
         [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::replace_attribute, "user.origin", EPERM, 0, -1); },
         u"WARNING: The extended attribute user.origin could not be replaced or removed: Operation not permitted. "
         u"Its value may stay on the disk."},
        {"the removal is refused",
         [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::remove_attribute, "user.origin", EACCES, 0, -1); },
         u"WARNING: The extended attribute user.origin could not be replaced or removed: Permission denied. Its "
         u"value may stay on the disk."},
        {"the length cannot be read",
         [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::attribute_size, "user.origin", EIO, 0, -1); },
         u"WARNING: The extended attribute user.origin could not be replaced or removed: Input/output error. Its "
         u"value may stay on the disk."},
        {"the list cannot be read", [](pfs::recording_syscalls& c) { c.fail(pfs::call::list_attributes, EIO, 0, -1); },
         u"WARNING: The extended attributes could not be read: Input/output error. Their values may stay on the "
         u"disk."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        attribute_folder t;
        std::string why;
        if (!t.make(why)) KD_FIXTURE_SKIP(why);
        chosen_tree tree(t.path());
        ASSERT_TRUE(tree.make());
        pfs::recording_syscalls calls;
        r.fault(calls);
        kdengine e;
        const auto lines = run_under(calls, e, {tree.file, tree.folder});
        EXPECT_EQ(e.state(), state_finished_warnings);
        job_status status;
        e.progress(status);
        EXPECT_TRUE(status.warnings.has(warn_attributes_kept));
        EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
        // Each item names it, and still goes: its data is overwritten.
        // (A folder is named with its separator.)
        for (const std::string& path : {tree.file, tree.inner, tree.folder + "/"})
            EXPECT_TRUE(names_path(lines, r.line, path)) << path;
        EXPECT_FALSE(fs::exists(tree.file));
        EXPECT_FALSE(fs::exists(tree.folder));
    }
}

TEST(Attributes, TheSystemsOwnAreLeftAsTheyAre) {
    // Access control lists and security labels hold nothing of the item:
    // they are neither replaced nor removed, from files or folders.
    attribute_folder t;
    std::string why;
    if (!t.make(why)) KD_FIXTURE_SKIP(why);
    const std::string file = t / "chosen", folder = t / "folder", inner = t / "folder/inner";
    fs::create_directories(folder);
    write_text(file, "data");
    write_text(inner, "data");
    const std::string acl = access_list(6, 4);
    for (const std::string& path : {file, folder, inner}) {
        ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << path;
        ASSERT_EQ(::setxattr(path.c_str(), "security.kdtest", "label", 5, 0), 0) << path;
        ASSERT_EQ(::setxattr(path.c_str(), "user.note", "note", 4, 0), 0) << path;
    }
    pfs::recording_syscalls calls;
    kdengine e;
    const auto lines = run_under(calls, e, {file, folder});
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    for (const pfs::call what : {pfs::call::replace_attribute, pfs::call::remove_attribute}) {
        auto names = calls.names(what);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<std::string>(3, "user.note"));
    }
}

TEST(Attributes, AFolderThatStaysKeepsItsAttributesAndItsAccessControlList) {
    // A folder's values are replaced only once it is empty and under its
    // random name, right before it goes: one that stays keeps every value,
    // and its access control list keeps the owning group out.
    struct row {
        const char* what;
        std::function<void(pfs::recording_syscalls&)> fault;
        corvo::wstring error;  // the folder's ERROR line
    } rows[] = {
        {"its rename is refused",
         [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::renameat2, "keep", EPERM, 0, -1); },
         u"ERROR: Access denied (Operation not permitted)"},
        {"a file in it fails", [](pfs::recording_syscalls& c) { c.fail_on(pfs::call::openat, "inner", EIO, 0, -1); },
         u"ERROR: Directory not empty"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        attribute_folder t;
        std::string why;
        if (!t.make(why)) KD_FIXTURE_SKIP(why);
        const std::string top = t / "top", keep = t / "top/keep";
        fs::create_directories(keep);
        write_text(keep + "/inner", "data");
        ASSERT_EQ(::chmod(keep.c_str(), 0750), 0);
        ASSERT_TRUE(give_attributes(keep));
        const std::string acl = access_list(7, 5);
        ASSERT_EQ(::setxattr(keep.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        const auto before = attributes_of(keep);
        const unsigned mode = mode_of(keep);
        pfs::recording_syscalls calls;
        r.fault(calls);
        kdengine e;
        const auto lines = run_under(calls, e, {top});
        EXPECT_FALSE(has_line(lines, u"FINISHED: All Done OK"));
        ASSERT_TRUE(exists_nofollow(keep)) << "under its own name";
        EXPECT_TRUE(attributes_of(keep) == before) << "every value byte for byte";
        EXPECT_EQ(mode_of(keep), mode) << "the owning group gained no right";
        EXPECT_TRUE(names_path(lines, r.error, keep + "/"));
    }
}

TEST(Attributes, AFolderThatGetsAFileDuringItsRemovalKeepsItsAttributes) {
    // Another program makes a file in the folder once it has its random name.
    class making_file : public pfs::recording_syscalls {
    public:
        int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override {
            const int r = recording_syscalls::renameat2(from_dir, from, to_dir, to, flags);
            if (r == 0 && !made && std::string(from) == "keep") {
                made = true;
                const int fd = ::openat(to_dir, (std::string(to) + "/late").c_str(),
                                        O_CREAT | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd >= 0) ::close(fd);
            }
            return r;
        }
        bool made = false;
    };
    attribute_folder t;
    std::string why;
    if (!t.make(why)) KD_FIXTURE_SKIP(why);
    const std::string keep = t / "keep";
    fs::create_directories(keep);
    ASSERT_TRUE(give_attributes(keep));
    const auto before = attributes_of(keep);
    making_file calls;
    kdengine e;
    const auto lines = run_under(calls, e, {keep});
    ASSERT_TRUE(calls.made);
    EXPECT_EQ(e.state(), state_failed);
    ASSERT_TRUE(exists_nofollow(keep + "/late")) << "under its own name";
    EXPECT_TRUE(attributes_of(keep) == before) << "every value byte for byte";
    EXPECT_TRUE(has_line(lines, u"ERROR: Directory not empty (Directory not empty)"));
}

TEST(Attributes, AFolderThatGetsAFileAfterItsValuesWereReplacedGetsThemBack) {
    // The file comes after the emptiness check and the replacement of the
    // values, before the removal: the folder stays, with every value and its
    // access control lists; one that cannot be put back is named, and the
    // job warns.
    struct row {
        const char* what;
        const char* refused;  // the attribute whose putting back is refused, if any
    } rows[] = {{"every value comes back", nullptr}, {"one cannot be put back", "user.note"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        attribute_folder t;
        std::string why;
        if (!t.make(why)) KD_FIXTURE_SKIP(why);
        const std::string keep = t / "keep";
        fs::create_directories(keep);
        ASSERT_EQ(::chmod(keep.c_str(), 0750), 0);
        ASSERT_TRUE(give_attributes(keep));
        const std::string acl = access_list(7, 5);
        ASSERT_EQ(::setxattr(keep.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        ASSERT_EQ(::setxattr(keep.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
        auto before = attributes_of(keep);
        const unsigned mode = mode_of(keep);
        making_file_before_rmdir calls;
        if (r.refused) calls.fail_on(pfs::call::set_attribute, r.refused, EPERM, 0, -1);
        kdengine e;
        const auto lines = run_under(calls, e, {keep});
        ASSERT_TRUE(calls.made);
        EXPECT_EQ(calls.count(pfs::call::replace_attribute), 2u) << "its values were replaced before the file came";
        ASSERT_TRUE(exists_nofollow(keep + "/late")) << "under its own name";
        EXPECT_TRUE(names_path(lines, u"ERROR: Directory not empty (Directory not empty)", keep + "/"));
        EXPECT_EQ(mode_of(keep), mode);
        job_status status;
        e.progress(status);
        EXPECT_EQ(status.warnings.has(warn_attributes_not_put_back), r.refused != nullptr);
        if (r.refused) {
            EXPECT_TRUE(names_path(lines,
                                   u"WARNING: The extended attribute " + W(r.refused) +
                                       u" could not be put back on the folder, which stays: Operation not "
                                       u"permitted. The folder stays without its value.",
                                   keep + "/"));
            before.erase(r.refused);
        }
        EXPECT_TRUE(attributes_of(keep) == before) << "every other value byte for byte";
    }
}

TEST(Attributes, OnXfsTheAccessControlListsThatRootSeesAsTrustedValuesAreLeftAsTheyAre) {
    // XFS lists a file's access control lists to root a second time, as
    // trusted.SGI_ACL_FILE and trusted.SGI_ACL_DEFAULT. A wiped file's
    // further name outside the selection keeps its list (the owning group
    // gains no right, the user entry stays), and so does a folder that stays.
    temp_dir t;
    std::string why;
    const auto image = attached_image(t.path(), 320u << 20, {image_format::kind::xfs, 0, {}}, why);
    if (!image) KD_FIXTURE_SKIP(why);
    const std::string mnt = t / "mnt";
    ASSERT_TRUE(image->mount(mnt, why)) << why;
    const std::string chosen = mnt + "/chosen", other = mnt + "/other_name", keep = mnt + "/keep";
    write_text(chosen, "data");
    ASSERT_EQ(::link(chosen.c_str(), other.c_str()), 0);
    fs::create_directories(keep);
    const std::string acl = access_list(6, 4);
    ASSERT_EQ(::setxattr(chosen.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(::setxattr(keep.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(::setxattr(keep.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    for (const std::string& path : {chosen, keep}) ASSERT_EQ(::setxattr(path.c_str(), "user.note", "n", 1, 0), 0);
    const auto file_before = attributes_of(other), folder_before = attributes_of(keep);
    ASSERT_TRUE(file_before.count("trusted.SGI_ACL_FILE")) << "XFS shows root the list under its own name";
    ASSERT_TRUE(folder_before.count("trusted.SGI_ACL_DEFAULT"));
    making_file_before_rmdir calls;
    kdengine e;
    const auto lines = run_under(calls, e, {chosen, keep});
    ASSERT_TRUE(calls.made);
    EXPECT_FALSE(fs::exists(chosen));
    for (const pfs::call what : {pfs::call::replace_attribute, pfs::call::remove_attribute}) {
        auto names = calls.names(what);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<std::string>(2, "user.note")) << "the file's and the folder's only";
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"Path: " + W(keep) + u"/"), 1)
        << "a folder that stays is named by its error only";
    // As the disk has them.
    ASSERT_TRUE(image->unmount());
    ASSERT_TRUE(image->mount(mnt, why)) << why;
    auto file_after = attributes_of(other);
    for (const char* name : {"system.posix_acl_access", "trusted.SGI_ACL_FILE"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file_after.count(name));
        EXPECT_TRUE(file_after[name] == file_before.at(name)) << "byte for byte";
    }
    EXPECT_TRUE(attributes_of(keep) == folder_before) << "every value of the folder, byte for byte";
}

TEST(Attributes, OnXfsEveryValueIsNamedAsPossiblyKept) {
    // XFS frees an attribute block with its new contents still only in its
    // log, and writes a freed inode without its attributes over the old
    // ones: the old values stay, and the job says so for each item, also for
    // one whose only value was in its inode.
    temp_dir t;
    std::string why;
    const auto image = attached_image(t.path(), 320u << 20, {image_format::kind::xfs, 0, {}}, why);
    if (!image) KD_FIXTURE_SKIP(why);
    const std::string mnt = t / "mnt";
    ASSERT_TRUE(image->mount(mnt, why)) << why;
    chosen_tree tree(mnt);
    ASSERT_TRUE(tree.make());
    const std::string in_inode = mnt + "/in_inode", note = value_of('n', 24);
    write_text(in_inode, "data");
    ASSERT_EQ(::setxattr(in_inode.c_str(), "user.note", note.data(), note.size(), 0), 0);
    pfs::recording_syscalls calls;
    kdengine e;
    const auto lines = run_under(calls, e, {tree.file, tree.folder, in_inode});
    EXPECT_EQ(e.state(), state_finished_warnings);
    EXPECT_FALSE(fs::exists(tree.file));
    EXPECT_FALSE(fs::exists(tree.folder));
    EXPECT_FALSE(fs::exists(in_inode));
    for (const std::string& path : {tree.file, tree.inner, tree.folder + "/", in_inode}) {
        for (const char* name : {"user.origin", "user.note"}) {
            if (path == in_inode && std::string(name) != "user.note") continue;
            const corvo::wstring named =
                u"WARNING: The extended attribute " + W(name) +
                u" was replaced, but the file system could not be made to write its new value over the old one: "
                u"Operation not supported. The old value may stay on the disk.";
            EXPECT_TRUE(names_path(lines, named, path)) << path << " " << name;
        }
    }
}

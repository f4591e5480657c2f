// The extended attributes of what a job removes: each value is replaced by
// random bytes of its length, put on the medium, and the attribute removed,
// before the file or folder goes; one that cannot be replaced or removed is
// named in the log with the system's reason, and the job ends with a warning.
#include "test_util.h"
#include <kdtest/skip.h>

#include <platform/fs_syscalls.h>

#include <cerrno>
#include <algorithm>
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

}  // namespace

TEST(Attributes, EachValueIsReplacedInItsLengthAndPutOnTheMediumBeforeItIsRemoved) {
    temp_dir t;
    chosen_tree tree(t.path());
    if (!tree.make()) GTEST_SKIP() << "the temporary folder's file system takes no user attributes";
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
    // Between an item's replacements and its removals, an fsync of that item.
    const auto all = calls.records();
    for (const auto& first_removal : removed) {
        bool replaced_before = false, synced_between = false;
        for (const auto& c : all) {
            if (c.fd != first_removal.fd) continue;
            if (c.what == pfs::call::replace_attribute) {
                replaced_before = true;
                synced_between = false;
            }
            if (c.what == pfs::call::fsync && replaced_before) synced_between = true;
            if (c.what == pfs::call::remove_attribute) break;
        }
        EXPECT_TRUE(replaced_before && synced_between) << "descriptor " << first_removal.fd;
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
        temp_dir t;
        chosen_tree tree(t.path());
        if (!tree.make()) GTEST_SKIP() << "the temporary folder's file system takes no user attributes";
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

TEST(Attributes, AnAccessControlListIsRemovedWithoutRandomBytes) {
    temp_dir t;
    const std::string file = t / "chosen";
    write_text(file, "data");
    // An access ACL with an entry for user 1: owner rw-, user 1 r--, group
    // r--, mask r--, others ---.
    const std::uint32_t version = 2;
    struct entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {
        {0x01, 6, 0xffffffffu}, {0x02, 4, 1}, {0x04, 4, 0xffffffffu}, {0x10, 4, 0xffffffffu}, {0x20, 0, 0xffffffffu}};
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no access control lists";
    pfs::recording_syscalls calls;
    kdengine e;
    const auto lines = run_under(calls, e, {file});
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_FALSE(fs::exists(file));
    const auto names = [&calls](pfs::call what) {
        const auto all = calls.names(what);
        return std::count(all.begin(), all.end(), std::string("system.posix_acl_access"));
    };
    EXPECT_EQ(names(pfs::call::replace_attribute), 0);
    EXPECT_EQ(names(pfs::call::remove_attribute), 1);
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

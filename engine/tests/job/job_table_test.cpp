// The item table: name packing, the breadth-first walk, full paths and the
// marking of failures.
#include "test_util.h"

#include "job.h"

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

// Sets up a files job and lets the worker analyse it; the table can be read
// once the worker waits for the start (it writes nothing while waiting).
struct analysed {
    kdengine engine;
    // Joins the paths into one text, each followed by a newline, and passes the newline as the
    // separator to set_job. The wait also ends on a final state, so a job whose paths all fail
    // does not hang here; its table may then be incomplete.
    explicit analysed(const std::vector<std::string>& paths, job_type type = job_wipe_files) {
        corvo::wstring text;
        for (const auto& p : paths) text += W(p) + u'\n';
        job_options opt;
        opt.type = type;
        EXPECT_EQ(engine.set_job(text, opt, u"\n"), err_ok);
        EXPECT_EQ(engine.start_analysis(), err_ok);
        EXPECT_TRUE(wait_until([&] {
            const job_state s = engine.state();
            return s == state_waiting || is_final_state(s);
        }));
    }
    // Returns a reference into the engine through the test peer, so the caller sees the engine's
    // own record, not a snapshot.
    job& table() { return kdengine_test_peer(engine).job_record(); }
    corvo::wstring_list log() {
        corvo::wstring_list lines;
        engine.take_log(lines, false);
        return lines;
    }
};

}  // namespace

// Each row starts the item as a directory, then checks that set_name leaves the flags alone,
// stores the expected bytes and gives the same text back from name(). The last non-empty row shows
// the codec's rule for bytes that are not UTF-8: the lone code unit U+DCFF stands for the byte
// 0xFF, and U+DCFE for 0xFE.
TEST(JobItem, NamesAreKeptAsFileSystemBytes) {
    // The text of a name goes through the lossless file-name codec: a name
    // that is not UTF-8 keeps its bytes.
    struct row {
        corvo::wstring name;
        std::string bytes;
    } rows[] = {
        {u"plain.txt", "plain.txt"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"a\u4e00b",
         "a\xe4\xb8\x80"
         "b"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"x\xdcff\xdcfey", "x\xff\xfey"},
        {u"", ""},
    };
    for (const auto& r : rows) {
        job_item item;
        item.flags = item_directory;
        item.set_name(r.name);
        EXPECT_TRUE(item.flags & item_directory) << "other flags stay";
        EXPECT_EQ(item.name_bytes, r.bytes);
        EXPECT_EQ(item.name(), r.name);
    }
}

// In the tree a/{b.txt, c/{d.txt}}, the top path comes first with parent -1, then its two
// children, then the grandchild. Each item points to its parent by index. Directory names end in a
// separator, and the top path gains one even though it was given without it.
TEST(JobTable, BreadthFirstOrderWithParents) {
    temp_dir t;
    fs::create_directories(t / "a/c");
    write_text(t / "a/b.txt", "bb");
    write_text(t / "a/c/d.txt", "dd");
    analysed a({t / "a"});
    ASSERT_EQ(a.engine.state(), state_waiting);
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 4u);
    const std::string root = t / "a/";
    // readdir order is the file system's: find b.txt and c/ among the children.
    EXPECT_EQ(N(j.items[0].name()), root);
    EXPECT_EQ(j.items[0].parent, -1);
    // b.txt and c/ may come in either order, so the test swaps the expected indices when c/ comes
    // first.
    std::size_t b = 1, c = 2;
    if (j.items[1].name() == u"c/") std::swap(b, c);
    EXPECT_EQ(j.items[b].name(), u"b.txt");
    EXPECT_EQ(j.items[c].name(), u"c/");
    EXPECT_EQ(j.items[b].parent, 0);
    EXPECT_EQ(j.items[c].parent, 0);
    EXPECT_EQ(j.items[3].name(), u"d.txt");
    EXPECT_EQ(j.items[3].parent, static_cast<std::int32_t>(c));
    // full_path builds the path along the parent chain: "…/a/" + "c/" + "d.txt". top_path gives
    // only the top item's name.
    EXPECT_EQ(N(j.full_path(3)), t / "a/c/d.txt");
    EXPECT_EQ(N(j.top_path(3)), root);
    // A file is marked to be overwritten and removed. A directory is marked as a directory and
    // removed.
    EXPECT_EQ(j.items[b].flags & (item_overwrite | item_remove), item_overwrite | item_remove);
    EXPECT_EQ(j.items[c].flags & (item_directory | item_remove), item_directory | item_remove);
    EXPECT_EQ(j.items[b].size, 2u);

    job_status s;
    a.engine.progress(s);
    // Two files (b.txt, d.txt) and two directories (a/, c/) give four paths to remove. The size is
    // 2 + 2 bytes from the two-byte files.
    EXPECT_EQ(s.files, 2);
    EXPECT_EQ(s.directories, 2);
    EXPECT_EQ(s.total_paths, 4);
    EXPECT_EQ(s.to_remove, 4);
    EXPECT_EQ(s.approximate_size, 4u);
}

// A path given with a trailing separator still yields one directory item.
TEST(JobTable, EmptyFolderIsOneDirectoryToRemove) {
    temp_dir t;
    fs::create_directories(t / "empty");
    analysed a({t / "empty/"});
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 1u);
    EXPECT_EQ(j.items[0].flags & (item_directory | item_remove), item_directory | item_remove);
    job_status s;
    a.engine.progress(s);
    EXPECT_EQ(s.directories, 1);
    EXPECT_EQ(s.to_remove, 1);
    EXPECT_EQ(s.files, 0);
}

// Only the missing path takes err_path_not_found. The log names it, counts one inaccessible path
// and sets warn_errors in the progress status.
TEST(JobTable, MissingJobPathIsNotFoundWithoutMarkingOthers) {
    temp_dir t;
    write_text(t / "here", "x");
    analysed a({t / "gone", t / "here"});
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[0].status, err_path_not_found);
    EXPECT_EQ(j.items[1].status, err_ok);
    const auto log = a.log();
    EXPECT_TRUE(has_line(log, u"File: " + W(t / "gone")));
    EXPECT_TRUE(has_line(log, u"WARNING: Failed to retrieve path details."));
    EXPECT_TRUE(has_line(log, u"ERROR: Path not found"));
    EXPECT_TRUE(has_line(log, u"Path: " + W(t / "gone")));
    EXPECT_TRUE(has_line(log, u"Inaccessible: 1"));
    EXPECT_TRUE(has_line(log, u"WARNING: There are errors. Not all items can be fully wiped."));
    job_status s;
    a.engine.progress(s);
    EXPECT_TRUE(s.warnings & warn_errors);
}

// When no path can be read, the engine goes straight to state_failed and never waits for a start.
TEST(JobTable, EveryPathFailingEndsTheJobWithoutWaiting) {
    temp_dir t;
    analysed a({t / "none1", t / "none2"});
    EXPECT_TRUE(wait_final(a.engine));
    EXPECT_EQ(a.engine.state(), state_failed);
    const auto log = a.log();
    EXPECT_FALSE(has_line(log, u"Waiting for user start..."));
    EXPECT_TRUE(has_line(log, u"Note. No files or directories were modified."));
    EXPECT_TRUE(has_line(log, u"FAILED: The operation failed."));
}

// Rows give the code set on the leaf and what leaf, mid/, top/ and the sibling should hold
// afterwards. For example, err_access_denied on the leaf makes mid/ and top/ err_dir_not_empty and
// leaves sib at err_ok. err_path_not_found and err_ok mark no ancestor.
TEST(JobTable, SetStatusMarksAncestorsExceptForNotFound) {
    struct row {
        wipe_error code;
        wipe_error leaf, mid, top, sibling;
    } rows[] = {
        {err_ok, err_ok, err_ok, err_ok, err_ok},
        {err_access_denied, err_access_denied, err_dir_not_empty, err_dir_not_empty, err_ok},
        {err_path_not_found, err_path_not_found, err_ok, err_ok, err_ok},
        {err_failed, err_failed, err_dir_not_empty, err_dir_not_empty, err_ok},
    };
    for (const auto& r : rows) {
        job j;
        // The table is built by hand: top/ holds mid/ and sib, and mid/ holds leaf.
        j.items.resize(4);
        j.items[0].set_name(u"/top/");
        j.items[1].set_name(u"mid/");
        j.items[1].parent = 0;
        j.items[2].set_name(u"sib");
        j.items[2].parent = 0;
        j.items[3].set_name(u"leaf");
        j.items[3].parent = 1;
        j.set_status(3, r.code);
        EXPECT_EQ(j.items[3].status, r.leaf) << r.code.value();
        EXPECT_EQ(j.items[1].status, r.mid) << r.code.value();
        EXPECT_EQ(j.items[0].status, r.top) << r.code.value();
        EXPECT_EQ(j.items[2].status, r.sibling) << r.code.value();
        EXPECT_EQ(N(j.full_path(3)), "/top/mid/leaf");
    }
}

// The second set_status on the same item is ignored, so err_verify_failed stays. An ancestor that
// already has a code keeps it and is not turned into err_dir_not_empty.
TEST(JobTable, FirstCodeStaysAndAncestorsKeepTheirOwn) {
    job j;
    j.items.resize(2);
    j.items[0].set_name(u"/d/");
    j.items[0].status = err_access_denied;
    j.items[1].set_name(u"f");
    j.items[1].parent = 0;
    j.set_status(1, err_verify_failed);
    j.set_status(1, err_failed);
    EXPECT_EQ(j.items[1].status, err_verify_failed);
    EXPECT_EQ(j.items[0].status, err_access_denied);
}

// Five paths, of which f and sub lie inside d and d is given twice. Only d/ and "d blank" remain
// as tops, and each item appears once.
TEST(JobTable, PathInsideAnotherJobPathIsTakenOnce) {
    temp_dir t;
    fs::create_directories(t / "d/sub");
    write_text(t / "d/sub/f", "x");
    write_text(t / "d blank", "y");  // sorts between "d" and "d/", not inside it
    analysed a({t / "d/sub/f", t / "d", t / "d/sub", t / "d blank", t / "d"});
    job& j = a.table();
    int tops = 0;
    for (const auto& it : j.items) tops += it.parent < 0;
    EXPECT_EQ(tops, 2);
    ASSERT_EQ(j.items.size(), 4u);  // d/, "d blank", sub/, f
    EXPECT_EQ(N(j.items[0].name()), t / "d/");
    EXPECT_EQ(N(j.items[1].name()), t / "d blank");
}

// The trailing space stays part of the name, so "report " is a different file from "report". The
// backslash is an ordinary character, so a\b is one file in t. Items come in byte order, with "a"
// before "r".
TEST(JobTable, NamesAreNotTrimmedAndBackslashIsPartOfAName) {
    temp_dir t;
    write_text(t / "report ", "a");
    write_text(t / "report", "keep");
    write_text(t / "a\\b", "c");
    analysed a({t / "report ", t / "a\\b"});
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[0].status, err_ok);
    EXPECT_EQ(j.items[1].status, err_ok);
    EXPECT_EQ(N(j.items[0].name()), t / "a\\b");
    EXPECT_EQ(N(j.items[1].name()), t / "report ");
}

// The file-name bytes 0xFF 0xFE come back unchanged through native_name and full_path.
TEST(JobTable, NonUtf8NamesRoundTrip) {
    temp_dir t;
    fs::create_directories(t / "d");
    const std::string odd = std::string("x\xff\xfe") + "y";
    write_text(t / ("d/" + odd), "z");
    analysed a({t / "d"});
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 2u);
    EXPECT_EQ(j.items[1].native_name(), odd);
    EXPECT_EQ(N(j.full_path(1)), t / ("d/" + odd));
}

// The link is not followed despite the trailing separator. Its one item has the reparse and remove
// flags but no directory flag, its name loses the separator, and the log warns that only the link
// will be removed.
TEST(JobTable, LinkNamedWithTrailingSeparatorIsStillALink) {
    temp_dir t;
    temp_dir outside;
    write_text(outside / "keep", "k");
    fs::create_directory_symlink(outside.path(), t / "ln");
    analysed a({t / "ln/"});
    job& j = a.table();
    ASSERT_EQ(j.items.size(), 1u);
    EXPECT_EQ(j.items[0].flags & (item_reparse | item_directory | item_remove), item_reparse | item_remove);
    EXPECT_EQ(N(j.items[0].name()), t / "ln");
    EXPECT_TRUE(has_line(a.log(), u"WARNING: The following file is a symbolic link. Only the link will be removed."));
}

// A clean-space job given a regular file fails as an invalid volume path. A drive wipe of the
// temporary folder fails with access denied and zero volumes.
TEST(JobTable, VolumeJobsCheckTheirPaths) {
    temp_dir t;
    write_text(t / "file", "x");
    {
        analysed a({t / "file"}, job_clean_space);
        EXPECT_TRUE(wait_final(a.engine));
        EXPECT_EQ(a.engine.state(), state_failed);
        const auto log = a.log();
        EXPECT_TRUE(has_line(log, u"Volume: " + W(t / "file")));
        EXPECT_TRUE(has_line(log, u"WARNING: Invalid volume path."));
        EXPECT_TRUE(has_line(log, u"ERROR: Invalid input parameter(s)"));
    }
    {
        analysed a({t.path()}, job_wipe_drive);
        EXPECT_TRUE(wait_final(a.engine));
        EXPECT_EQ(a.engine.state(), state_failed);
        const auto log = a.log();
        EXPECT_TRUE(has_line(log, u"WARNING: Failed to access volume information."));
        EXPECT_TRUE(has_line(log, u"ERROR: Access denied"));
        EXPECT_TRUE(has_line(log, u"Volumes: 0"));
    }
}

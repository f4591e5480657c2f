// The notes a job's log ends with about what its file system keeps out of
// the overwrite's reach, on real file systems (images on loop devices, as
// root in a private mount namespace): ext4 as made by default, with
// inline_data, mounted data=journal, and XFS.
#include "test_util.h"
#include <kdtest/skip.h>

#include <algorithm>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

// The notes are matched as whole lines, so each text here must equal the engine's log line
// character for character. This plain journal note mentions only folder and file details, while
// the next one also names file contents; no row expects both.
const corvo::wstring journal_note =
    u"Note. This file system keeps a journal, which may still hold recent copies of folder and file details "
    u"(such as names); no overwrite reaches it.";
// Rows whose ext4 volume journals data, by mount option or by the volume's default options, expect
// this note in place of journal_note.
const corvo::wstring journal_contents_note =
    u"Note. This file system keeps a journal, which may still hold recent copies of file contents and of folder "
    u"and file details (such as names); no overwrite reaches it.";
// In the first table only XFS rows that remove a name expect this note. The XFS clean that removes
// no name does not.
const corvo::wstring removed_names_note =
    u"Note. This file system may keep removed names in the blocks of its folders; no overwrite reaches them.";
// Only the inline_data clean row expects this note. The file job on the same volume expects the
// journal note alone.
const corvo::wstring inline_data_note =
    u"Note. This file system keeps the contents of small files in their inodes: those of removed small files may "
    u"stay in the inode table, which no clean reaches.";

// `files` wipes the docs folder through run_files_job. `clean` and `clean_with_trash` both clean
// the free space of the mount root; they differ in whether the trash is emptied and whether a
// trashed file exists to be removed.
enum class job_kind { files, clean, clean_with_trash };
// A default image_format; the pool check below counts it as not XFS.
const image_format ext4{};
// Built in the same three-field shape as ext4_inline, with the kind set to XFS and an empty third
// field.
const image_format xfs{image_format::kind::xfs, 0, {}};
// 64u << 20 is 64 MiB and 320u << 20 is 320 MiB; every XFS row is given the larger image.
const std::uint64_t small = 64u << 20, xfs_size = 320u << 20;

// Counts exact whole-line matches, so a note logged twice gives 2 and fails a row that expects its
// bit to be 1.
std::size_t count_of(const std::vector<corvo::wstring>& lines, const corvo::wstring& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Runs a clean-space job with the zero scheme and returns the log it takes. The final state goes
// out through `state` because the return value carries the lines. It calls confirm_start without
// start_analysis, and its checks are EXPECTs, so a failed step still lets the row go on to its own
// checks.
corvo::wstring_list run_clean(kdengine& e, const std::string& where, bool empty_trash, job_state& state) {
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_zero;
    o.empty_recycle_bin = empty_trash;
    EXPECT_EQ(e.set_job(W(where + "/"), o, u"|"), err_ok);
    EXPECT_EQ(e.confirm_start(), err_ok);
    EXPECT_TRUE(wait_final(e));
    state = e.state();
    corvo::wstring_list lines;
    // Passing true takes the lines and leaves the engine's log empty, as
    // JobLog.TakeWithoutTakingLeavesTheLines shows.
    e.take_log(lines, true);
    return lines;
}

}  // namespace

TEST(FileSystemNotes, EachJobNamesWhatItsFileSystemKeepsAndNothingElse) {
    // The notes, by bit; a row names those it says, every other is absent.
    const corvo::wstring notes[] = {journal_note, journal_contents_note, removed_names_note, inline_data_note};
    // Each bit's position is the index of its note in `notes`. For example, names | journal is 5:
    // bits 0 and 2 are set, so journal_note and removed_names_note are each expected once, and the
    // other two notes are expected zero times.
    enum : unsigned { journal = 1, contents = 2, names = 4, in_inodes = 8 };
    struct row {
        const char* what;
        image_format format;
        std::uint64_t size;
        const char* mount_options;
        job_kind job;
        unsigned said;
        job_state state;                        // the verdict the job reached without the notes
        const char* default_options = nullptr;  // the volume's own (tune2fs -o)
    };
    // An ext4 image made with the inline_data feature.
    const image_format ext4_inline{image_format::kind::ext4, 0, "inline_data"};
    // The data=journal row with empty mount options depends on the tune2fs step below. It expects
    // the contents note too, so the engine must find data journalling from the volume's default
    // options and not only from the mount string.
    const row rows[] = {
        {"ext4, a file job", ext4, small, "", job_kind::files, journal, state_finished},
        {"ext4, a clean that empties the trash", ext4, small, "", job_kind::clean_with_trash, journal, state_finished},
        {"ext4 mounted data=journal, a file job", ext4, small, "data=journal", job_kind::files, contents,
         state_finished},
        {"ext4 mounted data=journal, a clean", ext4, small, "data=journal", job_kind::clean, contents, state_finished},
        {"ext4 with data=journal by its default mount options, a file job", ext4, small, "", job_kind::files, contents,
         state_finished, "journal_data"},
        {"ext4 with inline_data, a clean", ext4_inline, small, "", job_kind::clean, journal | in_inodes,
         state_finished},
        {"ext4 with inline_data, a file job", ext4_inline, small, "", job_kind::files, journal, state_finished},
        {"XFS, a file job", xfs, xfs_size, "", job_kind::files, names | journal, state_finished},
        // XFS's reserve pool is named as not cleaned: a warning, as before.
        {"XFS, a clean that empties the trash", xfs, xfs_size, "", job_kind::clean_with_trash, names | journal,
         state_finished_warnings},
        {"XFS, a clean that removes no name", xfs, xfs_size, "", job_kind::clean, journal, state_finished_warnings},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets a new folder and image, so nothing written by one row is seen by the next.
        temp_dir dir;
        std::string why;
        const auto image = attached_image(dir.path(), r.size, r.format, why);
        if (!image) KD_FIXTURE_SKIP(why);
        // `tune2fs -o` changes the volume's default mount options. It runs before the mount, so
        // the mount picks up the new defaults.
        if (r.default_options) {
            ASSERT_EQ(run_program({"/usr/sbin/tune2fs", "-o", r.default_options, image->device()}), 0);
        }
        const std::string mnt = dir / "mnt";
        ASSERT_TRUE(image->mount(mnt, why, false, r.mount_options)) << why;

        // What a user leaves behind: files with names, and a trashed one.
        fs::create_directories(mnt + "/docs");
        write_text(mnt + "/docs/letter_to_the_bank.txt", "private");
        write_text(mnt + "/docs/tiny", "x");
        // The trash folders exist in every row, but only clean_with_trash puts a file in them. A
        // plain clean therefore has no name to remove.
        fs::create_directories(mnt + "/.Trash-0/files");
        fs::create_directories(mnt + "/.Trash-0/info");
        if (r.job == job_kind::clean_with_trash) {
            write_text(mnt + "/.Trash-0/files/old_diary.txt", "private");
            write_text(mnt + "/.Trash-0/info/old_diary.txt.trashinfo",
                       "[Trash Info]\nPath=/old_diary.txt\nDeletionDate=2026-01-01T00:00:00\n");
        }

        kdengine e;
        std::vector<corvo::wstring> lines;
        // The state starts as idle and is set only after the job ends, by either branch.
        job_state state = state_idle;
        if (r.job == job_kind::files) {
            job_options o;
            o.scheme = scheme_zero;
            lines = run_files_job(e, {mnt + "/docs"}, o);
            state = e.state();
            // A file job removes the chosen folder along with its files.
            EXPECT_FALSE(exists_nofollow(mnt + "/docs"));
        } else {
            lines = run_clean(e, mnt, r.job == job_kind::clean_with_trash, state);
            // For a plain clean the trash was already empty, so this holds without any removal.
            EXPECT_TRUE(list_names(mnt + "/.Trash-0/files").empty());
        }
        EXPECT_EQ(state, r.state);
        // The count for each note must equal its bit: 1 if the row names the note, 0 otherwise.
        for (unsigned bit = 0; bit < 4; ++bit)
            EXPECT_EQ(count_of(lines, notes[bit]), (r.said >> bit) & 1u) << N(notes[bit]);
        // XFS's reserve pool, which no clean reaches, is named in the reason.
        const corvo::wstring pool = u" (the file system keeps this space for itself, its reserve pool among it)";
        // A line counts only if it starts with "Not Cleaned: " and ends with the pool text. The
        // size check keeps `l.size() - pool.size()` from wrapping below zero on a short line.
        std::size_t pool_lines = 0;
        for (const auto& l : lines)
            pool_lines += l.rfind(u"Not Cleaned: ", 0) == 0 && l.size() > pool.size() &&
                          l.compare(l.size() - pool.size(), pool.size(), pool) == 0;
        // Exactly one such line is expected for a clean on XFS, and none for a file job or any
        // ext4 row.
        EXPECT_EQ(pool_lines, r.job != job_kind::files && r.format.fs == image_format::kind::xfs ? 1u : 0u);
    }
}

TEST(FileSystemNotes, AnAbortedJobThatChangedSomethingHasTheNotesBeforeItsVerdict) {
    // Every reading of the clock moves it on, so that the worker publishes
    // after every step and the abort lands where the row says.
    atomic_clock clock(1700000000000ull, 10);
    // The scoped clock replaces the engine's clock until the end of this test.
    corvo::scoped_clock use_clock(clock);
    // This test checks only two notes, so the bit values differ from the first test: here names is
    // 2, not 4.
    const corvo::wstring notes[] = {journal_note, removed_names_note};
    enum : unsigned { journal = 1, names = 2 };
    struct row {
        const char* what;
        image_format format;
        std::uint64_t size;
        job_kind job;
        job_state abort_in;  // the first publication of this state (with bytes done, when wiping)
        unsigned said;
    };
    // The last row expects no note at all: an abort during analysis, before anything is changed,
    // leaves the log without file system notes.
    const row rows[] = {
        // The files of the folder are gone by then; the folder and its name stay.
        {"XFS, a file job aborted in its removal", xfs, xfs_size, job_kind::files, state_removing, names | journal},
        {"ext4, a file job aborted in its removal", ext4, small, job_kind::files, state_removing, journal},
        {"ext4, a clean aborted in its fill", ext4, small, job_kind::clean, state_wiping, journal},
        {"XFS, a clean aborted in its fill once it emptied the trash", xfs, xfs_size, job_kind::clean_with_trash,
         state_wiping, names | journal},
        {"XFS, a file job aborted before it changed anything", xfs, xfs_size, job_kind::files, state_analysing, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir dir;
        std::string why;
        const auto image = attached_image(dir.path(), r.size, r.format, why);
        if (!image) KD_FIXTURE_SKIP(why);
        const std::string mnt = dir / "mnt";
        // Mounted with default options; this test has no data=journal or inline_data rows.
        ASSERT_TRUE(image->mount(mnt, why)) << why;
        fs::create_directories(mnt + "/docs/more");
        for (const char* name : {"letter_to_the_bank.txt", "diary.txt", "more/tax_return.txt"})
            write_text(mnt + "/docs/" + name, "private");
        fs::create_directories(mnt + "/.Trash-0/files");
        fs::create_directories(mnt + "/.Trash-0/info");
        // A trashed file is made in every row. Only the clean_with_trash row asks the job to
        // remove it.
        write_text(mnt + "/.Trash-0/files/old_diary.txt", "private");
        write_text(mnt + "/.Trash-0/info/old_diary.txt.trashinfo",
                   "[Trash Info]\nPath=/old_diary.txt\nDeletionDate=2026-01-01T00:00:00\n");

        kdengine e;
        gate g;
        const job_state at = r.abort_in;
        // For wiping, the gate also waits for bytes_done > 0, so the abort comes after the
        // overwrite has written something. For other states it stops at the first publication of
        // that state.
        g.attach(e, [at](const job_status& s) { return s.state == at && (at != state_wiping || s.bytes_done > 0); });
        job_options o;
        o.scheme = scheme_zero;
        if (r.job == job_kind::files) {
            o.type = job_wipe_files;
            // A files job gets its path list terminated by a NUL character, with a single NUL
            // passed as the third argument.
            const corvo::wstring path = W(mnt + "/docs") + u'\0';
            ASSERT_EQ(e.set_job(path, o, corvo::wstring(1, u'\0')), err_ok);
        } else {
            o.type = job_clean_space;
            o.empty_recycle_bin = r.job == job_kind::clean_with_trash;
            ASSERT_EQ(e.set_job(W(mnt + "/"), o, u"|"), err_ok);
        }
        corvo::wstring_list lines;
        ASSERT_NO_FATAL_FAILURE(start_and_abort_at(e, g, lines));
        // An abort in removal must catch the job after the files of docs/more went but before any
        // folder was removed.
        if (r.abort_in == state_removing) {
            EXPECT_TRUE(exists_nofollow(mnt + "/docs")) << "aborted before the folders went";
            EXPECT_TRUE(list_names(mnt + "/docs/more").empty()) << "the files had gone";
        }
        const auto verdict =
            std::find(lines.begin(), lines.end(), corvo::wstring(u"ABORTED: The operation was aborted."));
        // Every row must reach the abort verdict; the note order below is measured against it.
        ASSERT_NE(verdict, lines.end());
        for (unsigned bit = 0; bit < 2; ++bit) {
            EXPECT_EQ(count_of(lines, notes[bit]), (r.said >> bit) & 1u) << N(notes[bit]);
            const auto note = std::find(lines.begin(), lines.end(), notes[bit]);
            // A note that appears must come earlier in the log than the verdict.
            if (note != lines.end()) {
                EXPECT_LT(note, verdict) << N(notes[bit]);
            }
        }
    }
}

TEST(FileSystemNotes, AWipedFileWithFurtherNamesOutsideTheSelectionIsNamedWithHowManyRemain) {
    temp_dir dir;
    std::string why;
    // The default image_format, as in the `ext4` constant, at 64 MiB.
    const auto image = attached_image(dir.path(), 64u << 20, {}, why);
    if (!image) KD_FIXTURE_SKIP(why);
    const std::string mnt = dir / "mnt";
    ASSERT_TRUE(image->mount(mnt, why)) << why;
    const std::string sel = mnt + "/chosen", out = mnt + "/elsewhere";
    fs::create_directories(sel + "/sub");
    fs::create_directories(out);
    // one: two names in the selection, one outside; two: two outside;
    // alone: no other name; single: a chosen file with one name outside.
    write_text(sel + "/one", "first secret");
    // After these links `one` has three names: two in the selection and one outside. `two` also
    // has three: one inside and two outside. `alone` has only one, and `single` has two.
    ASSERT_EQ(::link((sel + "/one").c_str(), (sel + "/sub/one_again").c_str()), 0);
    ASSERT_EQ(::link((sel + "/one").c_str(), (out + "/one_outside").c_str()), 0);
    write_text(sel + "/two", "second secret");
    ASSERT_EQ(::link((sel + "/two").c_str(), (out + "/two_a").c_str()), 0);
    ASSERT_EQ(::link((sel + "/two").c_str(), (out + "/two_b").c_str()), 0);
    write_text(sel + "/alone", "third secret");
    write_text(mnt + "/single", "fourth secret");
    ASSERT_EQ(::link((mnt + "/single").c_str(), (out + "/single_outside").c_str()), 0);

    kdengine e;
    job_options o;
    o.scheme = scheme_zero;
    // Two job paths: the folder of chosen files, and one file chosen on its own outside that
    // folder.
    const auto lines = run_files_job(e, {sel, mnt + "/single"}, o);
    // The notes about other names do not change the verdict.
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK")) << "the verdict stays";

    const auto note = [](const std::string& path, const corvo::wstring& rest) {
        return u"Note. The file " + W(path) + rest;
    };
    // The singular wording, used for `one` and for `single`, which each have one name outside the
    // selection.
    const corvo::wstring one = u" has 1 other name outside the selection; it remains, and shows the file emptied.";
    // The file is reached through two chosen names, but its note appears exactly once, under
    // either name.
    EXPECT_EQ(count_of(lines, note(sel + "/one", one)) + count_of(lines, note(sel + "/sub/one_again", one)), 1u)
        << "one line for the file, whichever of its chosen names it gives";
    EXPECT_TRUE(has_line(
        lines,
        note(sel + "/two", u" has 2 other names outside the selection; they remain, and show the file emptied.")));
    EXPECT_TRUE(has_line(lines, note(mnt + "/single", one)));
    std::size_t notes = 0;
    // "Note. The file " does not match the "Note. This file system" notes, so only the per-file
    // notes are counted. The expected three are for one, two and single.
    for (const auto& l : lines) notes += l.rfind(u"Note. The file ", 0) == 0;
    EXPECT_EQ(notes, 3u) << "a file with no other name has no note";

    // The names outside stay, and show the file emptied.
    for (const char* name : {"one_outside", "two_a", "two_b", "single_outside"}) {
        struct stat st {};
        // lstat checks the name outside the selection itself; it is still there after the wipe.
        ASSERT_EQ(::lstat((out + "/" + name).c_str(), &st), 0) << name;
        // Size 0: the shared inode was overwritten and emptied, so every remaining name shows it
        // empty.
        EXPECT_EQ(st.st_size, 0) << name;
    }
}

TEST(FileSystemNotes, AFileSystemInMemoryHasNoNote) {
    std::string why;
    // Mounting a tmpfs needs private mounts; without them the test is skipped.
    if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
    temp_dir dir;
    ASSERT_TRUE(mount_tmpfs(dir.path(), 4u << 20, why)) << why;
    write_text(dir / "letter_to_the_bank.txt", "private");
    kdengine e;
    job_options o;
    o.scheme = scheme_zero;
    const auto lines = run_files_job(e, {dir / "letter_to_the_bank.txt"}, o);
    ::umount2(dir.path().c_str(), MNT_DETACH);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    // rfind with position 0 returns 0 only when the line starts with that text, so no line may
    // begin with a file system note.
    for (const auto& l : lines) EXPECT_NE(l.rfind(u"Note. This file system", 0), 0u) << N(l);
}

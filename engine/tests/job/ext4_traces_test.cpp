// What a job leaves on a real ext4 disk (an image on a loop device, as root in
// a private mount namespace): the raw image is searched after the job.
#include "test_util.h"

#include <kdtest/child.h>
#include <kdtest/skip.h>

#include <sstream>

using namespace kdura;
using namespace kdtest;
using namespace engine_test;

namespace {

const std::string marker = "qzmarkqz";
const corvo::wstring journal_line =
    u"Note. This file system keeps a journal, which may still hold recent copies of folder and file details "
    u"(such as names); no overwrite reaches it.";

void sync_fs(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// A 64 MiB ext4 image with 4 KiB blocks, mounted at dir/mnt.
class Ext4Traces : public ::testing::Test {
protected:
    static constexpr std::uint64_t block = 4096;

    void SetUp() override {
        std::string why;
        if (!private_mounts(why)) KD_FIXTURE_SKIP(why);
        mnt_ = dir_ / "mnt";
        ASSERT_EQ(::mkdir(mnt_.c_str(), 0700), 0);
        image_ = std::make_unique<loop_image>(dir_ / "image", 64u << 20);
        if (!image_->format_ext4(why, block) || !image_->attach(why)) KD_FIXTURE_SKIP(why);
        ASSERT_TRUE(image_->mount(mnt_, why)) << why;
    }

    // The blocks of the journal (inode 8), by debugfs.
    bool journal_blocks(std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
        child_options o;
        o.output_path = dir_ / "debugfs.txt";
        child_process p;
        std::string why;
        int status = -1;
        if (!p.start({"/usr/sbin/debugfs", "-R", "stat <8>", image_->device()}, o, why) || !p.wait(60000, status) ||
            status != 0)
            return false;
        const std::string text = read_text(dir_ / "debugfs.txt");
        const auto at = text.find("EXTENTS:");
        if (at == std::string::npos) return false;
        // "(0-9):15-24, (10-24):26-40, (25):41, ..."
        std::istringstream in(text.substr(at + 8));
        std::string piece;
        while (in >> piece) {
            const auto colon = piece.find("):");
            if (colon == std::string::npos) break;
            std::string range = piece.substr(colon + 2);
            if (!range.empty() && range.back() == ',') range.pop_back();
            const auto dash = range.find('-');
            const std::uint64_t a = std::stoull(range);
            out.emplace_back(a, dash == std::string::npos ? a : std::stoull(range.substr(dash + 1)));
        }
        return !out.empty();
    }

    // The blocks outside the journal that hold text, after unmounting.
    std::vector<std::uint64_t> blocks_outside_journal_with(const std::string& text) {
        std::vector<std::uint64_t> found;
        EXPECT_TRUE(image_->unmount());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> journal;
        EXPECT_TRUE(journal_blocks(journal)) << "debugfs could not show the journal";
        const auto bytes = read_file(dir_ / "image");
        for (std::uint64_t b = 0; b * block < bytes.size(); ++b) {
            bool in_journal = false;
            for (const auto& [first, last] : journal) in_journal = in_journal || (b >= first && b <= last);
            const auto* p = bytes.data() + b * block;
            if (!in_journal && contains(std::vector<std::uint8_t>(p, p + block), text)) found.push_back(b);
        }
        return found;
    }

    temp_dir dir_;
    std::string mnt_;
    std::unique_ptr<loop_image> image_;
};

}  // namespace

TEST_F(Ext4Traces, NoNameOfAWipedFolderIsLeftOutsideTheJournal) {
    // Chains three deep: one with files at every level, one of empty folders.
    const std::string tree = mnt_ + "/tree_" + marker;
    std::string at = tree;
    for (int level = 1; level <= 3; ++level) {
        at += "/sub" + std::to_string(level) + "_" + marker;
        fs::create_directories(at);
    }
    for (std::string d = at; d.size() >= tree.size(); d = d.substr(0, d.rfind('/')))
        for (int i = 0; i < 3; ++i) write_text(d + "/file" + std::to_string(i) + "_" + marker, "data");
    fs::create_directories(tree + "/empty1_" + marker + "/empty2_" + marker + "/empty3_" + marker);
    sync_fs(mnt_);

    kdengine e;
    job_options o;
    o.scheme = scheme_zero;
    const auto lines = run_files_job(e, {tree}, o);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
    EXPECT_TRUE(has_line(lines, journal_line)) << "what the journal may still hold is said";
    EXPECT_EQ(list_names(mnt_), std::vector<std::string>{"lost+found"});
    EXPECT_EQ(blocks_outside_journal_with(marker), std::vector<std::uint64_t>{});
}

TEST_F(Ext4Traces, ACleanOfAJournallingFileSystemNamesTheJournal) {
    write_text(mnt_ + "/kept", "kept");
    kdengine e;
    job_options o;
    o.type = job_clean_space;
    o.scheme = scheme_zero;
    ASSERT_EQ(e.set_job(W(mnt_ + "/"), o, u"|"), err_ok);
    ASSERT_EQ(e.confirm_start(), err_ok);
    ASSERT_TRUE(wait_final(e));
    corvo::wstring_list lines;
    e.take_log(lines, true);
    EXPECT_TRUE(has_line(lines, journal_line));
    // The verdict stays what the clean itself reached.
    EXPECT_EQ(e.state(), state_finished);
    EXPECT_TRUE(has_line(lines, u"FINISHED: All Done OK"));
}

TEST_F(Ext4Traces, ADriveJobOnAMountedOrClaimedDeviceSaysWhyAndRefuses) {
    const std::string device = image_->device();
    struct row {
        const char* what;
        bool mounted;  // else held open exclusively by another holder
        corvo::wstring reason;
    } rows[] = {
        {"mounted", true,
         u"WARNING: The volume is mounted at " + W(mnt_) + u". It is not wiped while mounted, and nothing is unmounted."},
        {"held", false, u"WARNING: The volume is in use by another program. It is not wiped while in use."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int holder = -1;
        if (!r.mounted) {
            ASSERT_TRUE(image_->unmount());
            holder = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            ASSERT_GE(holder, 0);
        }
        if (r.mounted) sync_fs(mnt_);
        const auto before = read_file(dir_ / "image");
        kdengine e;
        job_options o;
        o.type = job_wipe_drive;
        o.scheme = scheme_zero;
        ASSERT_EQ(e.set_job(W(device), o, u"|"), err_ok);
        ASSERT_EQ(e.confirm_start(), err_ok);
        ASSERT_TRUE(wait_final(e));
        corvo::wstring_list lines;
        e.take_log(lines, true);
        if (holder >= 0) ::close(holder);
        EXPECT_EQ(e.state(), state_failed);
        EXPECT_TRUE(has_line(lines, r.reason));
        EXPECT_TRUE(has_line(lines, u"ERROR: Access denied (Device or resource busy)"));
        EXPECT_TRUE(read_file(dir_ / "image") == before) << "the device is untouched";
    }
}

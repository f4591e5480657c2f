#include <sysint/launcher.h>
#include <sysint/request.h>

#include <gtest/gtest.h>

#include <corvo/path.h>
#include <kdtest/argv_capture.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include "support.h"

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using corvo::wstring;
using kdtest_sysint::payload_folder;
using kdtest_sysint::recording_starter;
using kdura::command_request;
using kdura::request_payload;

wstring units(std::size_t count) {
    wstring data(count - 1, u'p');
    data.push_back(u'\0');
    return data;
}

std::vector<std::string> tfn_files(const payload_folder& folder) {
    std::vector<std::string> out;
    for (const auto& name : kdtest::list_names(folder.path()))
        if (name.rfind("tfn_", 0) == 0) out.push_back(name);
    return out;
}

void expect_no_child() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Launch, TheSeamRecordsProgramWordsAndElevation) {
    payload_folder folder;
    recording_starter starter;
    command_request request;
    const std::string programs = folder.outside() / "bin";
    request.set_exe_folder(corvo::to_wide_default(programs));
    EXPECT_EQ(corvo::to_narrow_default(request.exe_folder()), programs + "/");

    ASSERT_TRUE(request.launch(u"kdura", 0, true, {{}, true, 960, 540}));
    ASSERT_TRUE(request.launch(u"kdsystem", 0x100, false, {}));
    ASSERT_EQ(starter.calls.size(), 2u);
    EXPECT_TRUE(starter.calls[0].elevated);
    // An elevated kdura counts as started once its window shows.
    EXPECT_TRUE(starter.calls[0].until_shown);
    EXPECT_EQ(starter.calls[0].program, programs + "/kdura");
    // It cannot see this user's environment: it is told the private folder of this side.
    EXPECT_EQ(starter.calls[0].args, (std::vector<std::string>{"-cent", "wAMAABwCAAA=", "-tdir", folder.path()}));
    EXPECT_FALSE(starter.calls[1].elevated);
    EXPECT_FALSE(starter.calls[1].until_shown);
    EXPECT_EQ(starter.calls[1].program, programs + "/kdsystem");
    EXPECT_EQ(starter.calls[1].args, (std::vector<std::string>{"-cmd", "100"}));

    // A refused start (a cancelled authentication) is reported, and the list
    // written for it is not left behind.
    starter.result = false;
    EXPECT_FALSE(request.launch(u"kdura", 1, true, {units(900)}));
    EXPECT_EQ(starter.calls.size(), 3u);
    EXPECT_TRUE(tfn_files(folder).empty());

    EXPECT_FALSE(kdura::start_program("/opt/kd/kdura", {"a"}));
    ASSERT_EQ(starter.calls.size(), 4u);
    EXPECT_FALSE(starter.calls[3].elevated);
    EXPECT_EQ(starter.calls[3].args, (std::vector<std::string>{"a"}));
}

TEST(Launch, NeverABareOrOutsideProgramName) {
    payload_folder folder;
    recording_starter starter;
    command_request request;
    request.set_exe_folder(u"relative/bin");
    EXPECT_FALSE(request.launch(u"kdura", 1, false, {}));
    request.set_exe_folder(corvo::to_wide_default(folder.outside().path()));
    for (const wstring& name : {wstring(u""), wstring(u"."), wstring(u".."), wstring(u"../kdura"),
                                wstring(u"bin/kdura"), wstring(u"kdura") + wstring(1, u'\0') + u"x"})
        EXPECT_FALSE(request.launch(name, 1, false, {}));
    EXPECT_TRUE(starter.calls.empty());
}

TEST(Launch, TheProgramFolderIsThisProgramsOwn) {
    command_request request;
    const std::string exe = corvo::to_narrow_default(request.exe_folder());
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string own(self);
    EXPECT_EQ(exe, own.substr(0, own.rfind('/') + 1));
}

TEST(Launch, ThroughARealProgram) {
    payload_folder folder;
    kdtest::temp_dir programs;
    ASSERT_EQ(::symlink(kdtest::argv_capture::program().c_str(), (programs / "kdura").c_str()), 0);
    kdtest::argv_capture capture(programs.path());

    command_request sender;
    sender.set_exe_folder(corvo::to_wide_default(programs.path()));
    const request_payload sent{units(3000), true, -7, 12};
    ASSERT_TRUE(sender.launch(u"kdura", 2, false, sent));
    kdtest::argv_report report;
    ASSERT_TRUE(capture.wait(report));
    ASSERT_FALSE(report.words.empty());
    EXPECT_EQ(report.words[0], programs / "kdura");
    expect_no_child();

    // The started program's words are a request that gives back what was sent.
    std::vector<wstring> received;
    for (const auto& word : report.words) received.push_back(corvo::to_wide_default(word));
    command_request receiver;
    EXPECT_EQ(receiver.parse(received), 2u);
    EXPECT_EQ(receiver.payload().data, sent.data);
    EXPECT_TRUE(receiver.payload().centre);
    EXPECT_EQ(receiver.payload().x, -7);
    EXPECT_EQ(receiver.payload().y, 12);

    // A program that is not there is a failed launch, and its list is removed.
    EXPECT_FALSE(sender.launch(u"kdsystem", 0x100, false, sent));
    EXPECT_TRUE(tfn_files(folder).empty());
    expect_no_child();
}

// A page's opener runs through the starter in use, with the page's address
// as its one word, and its end tells whether the page opened: stand-ins for
// xdg-open that end as it does.
TEST(Launch, APagesOpenerGetsItsAddressAsOneWordAndItsEndTellsWhetherThePageOpened) {
    kdtest::temp_dir dir;
    const std::string address = "https://klendura.example/a b?c=%20&d;e";
    const std::string opener = dir / "opener";
    const struct {
        const char* body;
        bool opened;
    } ends[] = {
        {"exit 0", true},
        {"echo \"xdg-open: no method available\" >&2; exit 3", false},
        {"exit 4", false},
        {"kill -KILL $$", false},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.body);
        kdtest::write_text(opener,
                           "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + dir / "words" + "\"\n" + e.body + "\n");
        ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
        int error = 0;
        auto run = kdura::start_page_opener(address, error, opener);
        ASSERT_NE(run, nullptr) << error;
        int code = -1;
        const int ended = run->wait_end(-1, code);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(kdura::page_opened(ended, code), e.opened);
        EXPECT_EQ(kdtest::read_text(dir / "words"), "1\n" + address + "\n");
        expect_no_child();
    }
    // An opener that cannot run did not open the page.
    int error = 0;
    EXPECT_EQ(kdura::start_page_opener(address, error, dir / "missing"), nullptr);
    EXPECT_EQ(error, -ENOENT);
    expect_no_child();
    // One still running at the bound handed the page to a browser inside it;
    // one whose end something else took has no status that says otherwise.
    EXPECT_TRUE(kdura::page_opened(0, -1));
    EXPECT_TRUE(kdura::page_opened(-ECHILD, -1));

    // Through a starter of a test's own, which records what would have run.
    recording_starter starter;
    EXPECT_EQ(kdura::start_page_opener(address, error), nullptr);
    EXPECT_EQ(error, -ENOSYS) << "a starter that only records runs nothing";
}

}  // namespace

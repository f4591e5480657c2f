// The desktop's page opener, with stand-ins for xdg-open: its exit status
// tells whether the page opened, read from the event loop, and an opener
// that goes on running (a browser inside it) counts as opened once the bound
// has passed. The bound's timer is the test's.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

#include "page_opener.h"

namespace kdura {
namespace {

class recorded_timer : public page_timer {
public:
    struct shot {
        int ms;
        QPointer<QObject> context;
        std::function<void()> then;
    };
    void single_shot(int ms, QObject& context, std::function<void()> then) override {
        shots.push_back({ms, &context, std::move(then)});
    }
    // As the timers run out: each shot whose context is still there.
    void run_out() {
        for (auto& s : shots)
            if (s.context) s.then();
        shots.clear();
    }
    std::vector<shot> shots;
};

class PageOpener : public testing::Test {
protected:
    // A stand-in for the desktop's opener: notes its pid and its words, then body.
    std::string stand_in(const std::string& body) {
        const std::string path = dir_ / "opener";
        kdtest::write_text(path, "#!/bin/sh\necho $$ > \"" + dir_ / "pid" + "\"\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                     dir_ / "words" + "\"\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Opens the page; the answers go to answers_.
    void open(const std::string& program) {
        desktop_opener opener(program, timer_);
        opener.open(page_, [this](bool opened) { answers_.push_back(opened); });
        EXPECT_TRUE(answers_.empty()) << "answered from within open()";
    }
    bool wait_for_answer() {
        return QTest::qWaitFor([&] { return !answers_.empty(); }, 30000);
    }
    // Whether the stand-in is gone, zombie included: nothing left to collect.
    bool stand_in_collected() {
        const std::string pid = kdtest::read_text(dir_ / "pid");
        if (pid.empty()) return false;
        const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
        return QTest::qWaitFor([&] { return ::access(proc.c_str(), F_OK) != 0; }, 30000);
    }

    kdtest::temp_dir dir_;
    recorded_timer timer_;
    const QUrl page_{QStringLiteral("https://klendura.example/user_guide.html")};
    std::vector<bool> answers_;
};

TEST_F(PageOpener, TheOpenersEndTellsWhetherThePageOpened) {
    const struct {
        const char* what;
        const char* body;
        bool opened;
    } cases[] = {
        {"handed to the browser", "exit 0", true},
        {"no method available", "echo \"xdg-open: no method available\" >&2; exit 3", false},
        {"the browser failed", "exit 4", false},
        {"killed", "kill -KILL $$", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answers_.clear();
        ::unlink((dir_ / "pid").c_str());
        open(stand_in(c.body));
        ASSERT_TRUE(wait_for_answer()) << "nothing was told";
        EXPECT_EQ(answers_, std::vector<bool>{c.opened});
        EXPECT_EQ(kdtest::read_text(dir_ / "words"), "1\n" + page_.toString().toStdString() + "\n");
        EXPECT_TRUE(stand_in_collected());
        // The bound that was set for it passes without a word.
        ASSERT_EQ(timer_.shots.size(), 1u);
        EXPECT_EQ(timer_.shots[0].ms, desktop_opener::bound_ms);
        EXPECT_TRUE(QTest::qWaitFor([&] { return timer_.shots[0].context.isNull(); }, 30000));
        timer_.run_out();
        QCoreApplication::processEvents();
        EXPECT_EQ(answers_.size(), 1u);
    }
}

TEST_F(PageOpener, AnOpenerThatCannotRunDidNotOpenThePage) {
    const std::string not_a_program = dir_ / "plain";
    kdtest::write_text(not_a_program, "not a program\n");
    for (const std::string& program : {dir_ / "missing", not_a_program}) {
        SCOPED_TRACE(program);
        answers_.clear();
        open(program);
        ASSERT_TRUE(wait_for_answer()) << "nothing was told";
        EXPECT_EQ(answers_, std::vector<bool>{false});
        EXPECT_TRUE(timer_.shots.empty());
    }
}

// A browser that runs inside the opener keeps it running: once the bound
// has passed that counts as opened, and the opener's own end, whenever it
// comes, is collected and tells nothing more.
TEST_F(PageOpener, AnOpenerStillRunningAtTheBoundOpenedThePage) {
    const std::string go = dir_ / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    open(stand_in("read line < \"" + go + "\"; exit 4"));
    ASSERT_EQ(timer_.shots.size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers_.empty());
    timer_.run_out();
    ASSERT_TRUE(wait_for_answer());
    EXPECT_EQ(answers_, std::vector<bool>{true});

    const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "end\n", 4), 4);
    ::close(fd);
    EXPECT_TRUE(stand_in_collected()) << "the opener's end was not collected";
    QCoreApplication::processEvents();
    EXPECT_EQ(answers_, std::vector<bool>{true});
}

}  // namespace
}  // namespace kdura

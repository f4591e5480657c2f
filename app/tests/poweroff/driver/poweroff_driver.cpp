// kdura's power-off side as one process, for the protocol test: the real
// countdown dialog and the real engine on kdura's application object, with
// the job panel's calls made in the panel's order. It arms power-off (which
// starts the test build of kdsystem), wipes one file, and on the job's end
// runs the countdown.
//
//   kdura_poweroff_driver <file> finish|abort|hold
//
// finish: the countdown runs to 0. abort: Abort is pressed after the first
// tick. hold: the countdown runs until the test kills the process.
// It reports on standard output, one line each: "armed", "working",
// "job <final state>", "counting", "aborted", "done".
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <corvo/environment.h>
#include <corvo/path.h>
#include <engine/kdengine.h>
#include <kdura/texts.h>
#include <sysint/launcher.h>

#include "application.h"
#include "shutdown_manager.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Only kdsystem may be started, and only as its test build, whose bus is the
// test's private one: this process must never reach the real login manager.
class sandboxed_starter : public kdura::program_starter {
public:
    explicit sandboxed_starter(kdura::program_starter& real) : real_(real) {}
    bool start(const kdura::start_call& call) override {
        if (call.elevated || std::filesystem::path(call.program).filename() != "kdsystem") return false;
        kdura::start_call sandboxed = call;
        sandboxed.program = KDSYSTEM_PROGRAM;
        return real_.start(sandboxed);
    }

private:
    kdura::program_starter& real_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> finish|abort|hold\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const std::string mode = argv[2];
    corvo::init_command_line(argc, argv);
    sandboxed_starter starter(kdura::current_starter());
    kdura::set_starter(&starter);

    kdura::KduraApplication app(argc, argv);
    kdura::load_texts(u"en");
    QWidget panel;
    panel.show();
    auto* shutdown = new kdura::ShutdownManager(&panel);
    if (!shutdown->arm()) {
        say("arm failed");
        return 1;
    }
    say("armed");

    kdura::kdengine engine;
    kdura::job_options options;
    options.type = kdura::job_wipe_files;
    options.scheme = kdura::scheme_zero;
    options.rename_count = 1;
    const corvo::wstring nul(1, u'\0');
    if (engine.set_job(corvo::to_wide_default(file), options, nul) != kdura::err_ok ||
        engine.start_analysis() != kdura::err_ok) {
        say("job refused");
        return 1;
    }

    // The panel's poll: the job lock while the job works, the countdown when
    // it has finished.
    kdura::job_state shown = kdura::state_idle;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const kdura::job_state state = engine.state();
        if (state == shown) return;
        shown = state;
        if (state == kdura::state_waiting) {
            engine.confirm_start();
        } else if (state >= kdura::state_wiping && state <= kdura::state_aborting) {
            if (shutdown->job_started()) say("working");
        } else if (kdura::is_final_state(state)) {
            poll.stop();
            shutdown->job_finished();
            say("job " + std::to_string(state));
            if (state == kdura::state_finished) shutdown->run_countdown();
            say("done");
            QApplication::quit();
        }
    });
    poll.start(20);

    // What the user sees and does while the dialog is up (its modal loop
    // runs inside the poll above).
    bool counting = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* now = shutdown->findChild<QPushButton*>(QStringLiteral("shutdown_btn"));
        if (!shutdown->isVisible() || !now->isEnabled()) return;
        if (!counting) {
            counting = true;
            say("counting");
        }
        // After the first tick of the real timer.
        auto* title = shutdown->findChild<QLabel*>(QStringLiteral("title_lab"));
        if (mode == "abort" && title->text() == QStringLiteral("Shutdown in 9 Seconds")) {
            shutdown->findChild<QPushButton*>(QStringLiteral("abort_btn"))->click();
            say("aborted");
        }
    });
    watch.start(20);

    const int result = app.exec();
    app.rethrow_failure();
    return result;
}

// The power-off protocol with real processes: kdura (its test build, which
// starts only the test build of kdsystem) runs on a private X server with a
// request for one file; the user's pointer ticks "Auto-Shutdown Computer" and
// presses "Start Wipe" through the server. Arming starts kdsystem, whose bus
// is compiled in to the private bus of this test, where the fake login
// manager records what it is asked. The test watches the waiter through its
// system lock.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/refusing_socket.h>
#include <kdtest/silent_socket.h>
#include <kdtest/temp_dir.h>
#include <kdtest/skip.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "app_manager_peer.h"
#include "panel_support.h"
#include "sandbox.h"
#include "screenshots.h"
#include "x_message_box.h"
#include "x_server.h"
#include "build_paths.h"

namespace kdura {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using strings = std::vector<std::string>;

class protocol : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = kdapptest::x_server::missing_tools();
        if (!missing.empty()) KD_FIXTURE_SKIP("no X test here: " << missing);
        english();
        plain_settings();
        AppManagerTestPeer::reset();
        if (bus_ == bus_kind::login_manager) {
            logind_ = std::make_unique<kdsystem_test::fake_login_manager>(can_power_off_);
            ASSERT_TRUE(logind_->ready());
        } else {
            std::filesystem::create_directories(std::filesystem::path(kdsystem_test::bus_socket).parent_path());
            ::unlink(kdsystem_test::bus_socket.c_str());  // left by an aborted run
            if (bus_ == bus_kind::silent) {
                silent_ = std::make_unique<kdtest::silent_socket>(kdsystem_test::bus_socket);
                ASSERT_TRUE(silent_->listening());
            } else {
                refusing_ = std::make_unique<kdtest::refusing_socket>(kdsystem_test::bus_socket);
                ASSERT_TRUE(refusing_->listening());
            }
        }
        file_ = user_.data() + "/secret.txt";
        kdtest::write_text(file_, std::string(200000, 's'));
        std::string why;
        ASSERT_TRUE(x_.start(why)) << why;
        find_controls();
    }
    void TearDown() override {
        AppManagerTestPeer::reset();
        // No waiter may outlive the test (it would hold the private bus's place).
        EXPECT_TRUE(wait_for_waiter_end(10s)) << "kdsystem still waits";
    }

    // Where the box and the button are: a replica of the window in this
    // process, with a job for a twin file that it never starts.
    void find_controls() {
        const std::string twin = work_ / "twin.txt";
        kdtest::write_text(twin, "twin");
        started_window replica(request_words(1, path_list({twin})));
        auto* panel = replica->findChild<WiperWidget*>();
        ASSERT_NE(panel, nullptr);
        replica->show();
        ASSERT_TRUE(wait_until([&] { return WiperWidgetTestPeer(*panel).last_state() == state_waiting; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (auto [name, point] : {std::pair{"shutdown_chk", &box_}, std::pair{"wipe_btn", &wipe_}}) {
            auto* control = child<QWidget>(*panel, name);
            ASSERT_NE(control, nullptr) << name;
            *point = control->mapTo(replica.get(), control->rect().center());
        }
        // Closing the replica abandons its waiting job: the twin stays.
    }

    // kdura with the request for the file, its job waiting for the user.
    void start_kdura() {
        std::vector<corvo::wstring> words;
        {
            // The request's payload file goes where kdura looks for it: its own private folder.
            kdtest::scoped_env private_folder("XDG_RUNTIME_DIR", user_.run_dir());
            words = request_words(1, path_list({file_}));
        }
        // The program a user runs asks the system bus that its environment
        // names: here the test's silent one, never the machine's.
        strings argv{real_program_ ? KDURA_PROGRAM : KDURA_SANDBOXED};
        for (std::size_t i = 1; i < words.size(); ++i) argv.emplace_back(words[i].begin(), words[i].end());
        const kdsystem_test::child_env env{
            {"DISPLAY", x_.display()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LC_ALL", "C.UTF-8"},
            {"HOME", user_.data()},
            {"XDG_CONFIG_HOME", user_.config()},
            {"XDG_DATA_HOME", user_.data()},
            {"XDG_RUNTIME_DIR", user_.run_dir()},
            {"PKEXEC_UID", std::nullopt},
            {"DBUS_SYSTEM_BUS_ADDRESS",
             real_program_ ? std::optional<std::string>("unix:path=" + kdsystem_test::bus_socket) : std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        };
        kdtest::child_options options;
        options.env = env;
        options.output_path = log_;
        kdura_ = std::make_unique<kdtest::child_process>();
        std::string why;
        ASSERT_TRUE(kdura_->start(argv, options, why)) << why;
        window_ = x_.wait_for_window("--class", real_program_ ? "^kdura$" : "^kdura_sandboxed$");
        ASSERT_NE(window_, 0u) << "no window of kdura appeared; it said:\n" << kdtest::read_text(log_);
        // The analysis has ended and the job waits when the window is still.
        kdapptest::settled_x_picture(x_.display(), window_);
        ASSERT_TRUE(kdtest::exists_nofollow(file_));
    }

    void click(QPoint at) {
        ASSERT_EQ(x_.xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(at.x()),
                              std::to_string(at.y()), "click", "1"}),
                  0);
    }

    // Ticks the box (kdsystem starts and waits), presses Start Wipe (the
    // file goes), and waits for the countdown's window.
    kdapptest::x_window arm_wipe_and_count_down() {
        click(box_);
        EXPECT_TRUE(wait_for_waiter_start(10s)) << "ticking the box did not start kdsystem";
        // kdura asked whether a power-off can happen; kdsystem, waiting, asked nothing.
        EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"}) << "kdsystem spoke to the login manager while waiting";
        click(wipe_);
        EXPECT_TRUE(wait_until([&] { return !kdtest::exists_nofollow(file_); }, 20000)) << "the file was not wiped";
        const auto countdown = x_.wait_for_window("--name", "Computer Shutdown$");
        EXPECT_NE(countdown, 0u) << "no countdown appeared";
        EXPECT_EQ(power_offs(), 0) << "powered off before the countdown ended";
        return countdown;
    }

    // kdura's language setting; the replica that finds the box speaks it too.
    void choose_language(const char* language) {
        std::filesystem::create_directories(user_.config() + "/Morrowfen");
        kdtest::write_text(user_.config() + "/Morrowfen/KDura Main.cfg",
                           std::string("LANGUAGE.str=") + language + "\n");
        main_settings().set_language(QString::fromLatin1(language).toStdU16String());
        find_controls();
        main_settings().set_language(u"en");
        english();
    }

    // Whether kdsystem holds its system lock, that is, waits.
    bool waiter_runs() const {
        yrt::file_lock system;
        return system.open(kdura::system_lock_name, user_.run_dir()) && !system.try_lock();
    }
    bool wait_for_waiter_start(std::chrono::milliseconds limit) const {
        return wait_until([&] { return waiter_runs(); }, static_cast<int>(limit.count()));
    }
    bool wait_for_waiter_end(std::chrono::milliseconds limit) const {
        return wait_until([&] { return !waiter_runs(); }, static_cast<int>(limit.count()));
    }

    long power_offs() const {
        long n = 0;
        for (const auto& call : logind_->calls()) n += call.rfind("PowerOff", 0) == 0;
        return n;
    }
    bool marker_exists() const { return kdtest::exists_nofollow(user_.run_dir() + "/" + kdura::shutdown_command_file); }

    kdsystem_test::fresh_user user_;
    // The login manager's answer to whether a power-off can happen.
    std::string can_power_off_ = "yes";
    std::unique_ptr<kdsystem_test::fake_login_manager> logind_;
    // What is on the bus's socket: the fake login manager on its bus; or in
    // its place a bus that takes the connection and never answers, or one
    // that refuses our authentication.
    enum class bus_kind { login_manager, silent, refusing };
    bus_kind bus_ = bus_kind::login_manager;
    bool real_program_ = false;  // bin/kdura, with the bus on that socket as its system bus
    std::unique_ptr<kdtest::silent_socket> silent_;
    std::unique_ptr<kdtest::refusing_socket> refusing_;
    kdapptest::x_server x_;
    kdtest::temp_dir work_;
    fake_seams seams_;
    std::string file_;
    const std::string log_ = work_ / "kdura.log";
    QPoint box_, wipe_;
    std::unique_ptr<kdtest::child_process> kdura_;
    kdapptest::x_window window_ = 0;
};

TEST_F(protocol, FinishedJobCountsDownAndPowersOffOnce) {
    start_kdura();
    const auto countdown = arm_wipe_and_count_down();
    ASSERT_NE(countdown, 0u);
    QImage picture = kdapptest::x_picture(x_.display(), countdown);
    EXPECT_TRUE(picture.save(QDir(kdapptest::screens_folder()).filePath("x_poweroff_countdown.png")));

    // Ten one-second ticks, then the marker, and kdura closes its windows.
    EXPECT_EQ(kdura_->wait_for(25s), 0) << "kdura did not end after the countdown";
    EXPECT_TRUE(wait_for_waiter_end(5s));
    EXPECT_EQ(logind_->calls(), (strings{"CanPowerOff", "CanPowerOff", "PowerOff noninteractive"}));
}

TEST_F(protocol, AbortedCountdownEndsTheWaiterWithoutPowerOff) {
    start_kdura();
    const auto countdown = arm_wipe_and_count_down();
    ASSERT_NE(countdown, 0u);
    // Escape from the keyboard, through the server, to the countdown.
    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(countdown)}), 0);
    ASSERT_EQ(x_.xdotool({"key", "Escape"}), 0);
    const auto aborted = clock_type::now();
    // One cycle of the waiter, and a little for a busy machine.
    EXPECT_TRUE(wait_for_waiter_end(2500ms)) << "kdsystem went on waiting after the abort";
    EXPECT_LT(clock_type::now() - aborted, 2500ms);
    EXPECT_FALSE(marker_exists());

    // kdura stays, and ends when its window is closed.
    EXPECT_FALSE(kdura_->wait_for(0ms).has_value()) << "kdura ended at the abort";
    ASSERT_TRUE(x_.close_window(window_));
    EXPECT_EQ(kdura_->wait_for(20s), 0);
    EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"});
}

TEST_F(protocol, KduraKilledWhileCountingDownLeavesTheMachineOn) {
    start_kdura();
    const auto countdown = arm_wipe_and_count_down();
    ASSERT_NE(countdown, 0u);
    kdura_->signal(SIGKILL);
    ASSERT_TRUE(kdura_->wait_for(5s).has_value());
    const auto killed = clock_type::now();
    EXPECT_TRUE(wait_for_waiter_end(2500ms)) << "kdsystem went on waiting after kdura was gone";
    EXPECT_LT(clock_type::now() - killed, 2500ms);
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"});
}

// The login manager says this machine cannot power off ("na"): ticking the box
// brings up a message that says so, and nothing is armed.
class protocol_without_power_off : public protocol {
protected:
    protocol_without_power_off() { can_power_off_ = "na"; }
};

TEST_F(protocol_without_power_off, TickingTheBoxTellsWhyAndArmsNothing) {
    start_kdura();
    click(box_);
    const auto message = x_.wait_for_window("--name", "Computer Shutdown$");
    ASSERT_NE(message, 0u) << "ticking the box told nothing";
    QImage picture = kdapptest::x_picture(x_.display(), message);
    EXPECT_TRUE(picture.save(QDir(kdapptest::screens_folder()).filePath("x_poweroff_unavailable.png")));
    EXPECT_FALSE(waiter_runs()) << "kdsystem was started for a power-off that cannot happen";
    EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"});

    // The message goes with Return; kdura ends as usual and nothing is left.
    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(message)}), 0);
    ASSERT_EQ(x_.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(x_.close_window(window_));
    EXPECT_EQ(kdura_->wait_for(20s), 0);
    EXPECT_FALSE(waiter_runs());
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"});
}

// The login manager's bus takes the connection and never answers: kdura goes
// on serving its window while it asks, and tells why once the question's own
// bound of a few seconds is over.
class protocol_with_a_silent_bus : public protocol {
protected:
    protocol_with_a_silent_bus() { bus_ = bus_kind::silent; }
};

const std::string no_answer_en =
    "The computer cannot be shut down after the jobs: the system's login manager did not answer in time.";
const std::string no_answer_es =
    "No se puede apagar el equipo después de las operaciones: el gestor de sesiones del sistema no respondió a tiempo.";
const std::string no_answer_fr =
    "Impossible d'éteindre l'ordinateur après les opérations\u00A0: le gestionnaire de sessions du système n'a pas "
    "répondu à temps.";

TEST_F(protocol_with_a_silent_bus, TickingTheBoxTellsWhyInTime) {
    // Each language, the end of the message's title in it, and the message.
    const struct {
        const char* language;
        const char* title;
        std::string text;
    } cases[] = {
        {"en", "Computer Shutdown$", no_answer_en},
        {"es", "Apagado del equipo$", no_answer_es},
        {"fr", "ordinateur$", no_answer_fr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        if (std::string(c.language) != "en") choose_language(c.language);
        start_kdura();
        click(box_);
        const auto message = x_.wait_for_window("--name", c.title);
        ASSERT_NE(message, 0u) << "ticking the box told nothing within 20 s";
        QImage picture = kdapptest::x_picture(x_.display(), message);
        EXPECT_TRUE(picture.save(
            QDir(kdapptest::screens_folder()).filePath(QStringLiteral("x_poweroff_no_answer_%1.png").arg(c.language))));
        EXPECT_EQ(kdapptest::message_box_text(x_, message), kdapptest::as_copied(c.text));
        EXPECT_FALSE(waiter_runs()) << "kdsystem was started for a power-off nobody said could happen";
        ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(message)}), 0);
        ASSERT_EQ(x_.xdotool({"key", "Return"}), 0);
        ASSERT_TRUE(x_.close_window(window_));
        EXPECT_EQ(kdura_->wait_for(20s), 0);
        EXPECT_FALSE(marker_exists());
    }
}

// The same in the program a user runs, which finds the login manager on the
// system bus its environment names.
TEST_F(protocol_with_a_silent_bus, TheProgramAUserRunsTellsWhyInTime) {
    real_program_ = true;
    choose_language("es");
    start_kdura();
    click(box_);
    const auto message = x_.wait_for_window("--name", "Apagado del equipo$");
    ASSERT_NE(message, 0u) << "ticking the box told nothing within 20 s";
    EXPECT_EQ(kdapptest::message_box_text(x_, message), kdapptest::as_copied(no_answer_es));
    EXPECT_FALSE(waiter_runs()) << "kdsystem was started for a power-off nobody said could happen";
    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(message)}), 0);
    ASSERT_EQ(x_.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(x_.close_window(window_));
    EXPECT_EQ(kdura_->wait_for(20s), 0);
}

// The system bus refuses kdura's authentication: the login manager cannot be
// reached, and the program a user runs says so.
class protocol_with_a_bus_that_refuses_us : public protocol {
protected:
    protocol_with_a_bus_that_refuses_us() { bus_ = bus_kind::refusing; }
};

TEST_F(protocol_with_a_bus_that_refuses_us, TheProgramAUserRunsTellsTheLoginManagerCannotBeReached) {
    real_program_ = true;
    choose_language("fr");
    start_kdura();
    click(box_);
    const auto message = x_.wait_for_window("--name", "ordinateur$");
    ASSERT_NE(message, 0u) << "ticking the box told nothing within 20 s";
    QImage picture = kdapptest::x_picture(x_.display(), message);
    EXPECT_TRUE(picture.save(QDir(kdapptest::screens_folder()).filePath("x_poweroff_refused_bus_fr.png")));
    EXPECT_EQ(kdapptest::message_box_text(x_, message),
              kdapptest::as_copied("Impossible d'éteindre l'ordinateur après les opérations\u00A0: le gestionnaire de "
                                   "sessions du système est injoignable."));
    EXPECT_FALSE(waiter_runs()) << "kdsystem was started for a power-off nobody said could happen";
    ASSERT_EQ(x_.xdotool({"windowfocus", "--sync", std::to_string(message)}), 0);
    ASSERT_EQ(x_.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(x_.close_window(window_));
    EXPECT_EQ(kdura_->wait_for(20s), 0);
}

// The login manager takes the question and never answers it.
class protocol_with_a_login_manager_that_never_answers : public protocol {
protected:
    protocol_with_a_login_manager_that_never_answers() { can_power_off_ = "never"; }
};

TEST_F(protocol_with_a_login_manager_that_never_answers, ClosingTheWindowWhileItAsksEndsKdura) {
    start_kdura();
    click(box_);
    // The question is out, and stays unanswered.
    ASSERT_TRUE(wait_until([&] { return logind_->calls() == strings{"CanPowerOff"}; }, 20000))
        << "ticking the box asked nothing";
    // While it runs: the window answers its close button, and the question
    // that is still out keeps the program no longer than its bound.
    ASSERT_TRUE(x_.close_window(window_));
    EXPECT_EQ(kdura_->wait_for(20s), 0) << "kdura did not end when its window was closed while it asked";
    EXPECT_FALSE(waiter_runs());
    EXPECT_FALSE(marker_exists());
    EXPECT_EQ(logind_->calls(), strings{"CanPowerOff"});
}

}  // namespace
}  // namespace kdura

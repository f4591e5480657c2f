// The power-off waiter (kdsystem -cmd 100) against the fake login manager,
// with the test playing kdura's side of the locks and the marker.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/english_words.h>
#include <kdtest/files.h>
#include <kdtest/mounts.h>
#include <kdtest/silent_socket.h>
#include <kdtest/temp_dir.h>
#include <sysint/power_protocol.h>
#include <yrt/file_lock.h>

#include "sandbox.h"
#include "system_app.h"
#include "build_paths.h"

// The waiter's power action goes to the fake login manager of these tests,
// its notices to the same private bus.
std::string kdura::login_manager_bus_address() {
    return "unix:path=" KDSYSTEM_TEST_BUS_SOCKET;
}
std::string kdura::notification_bus_address() {
    return "unix:path=" KDSYSTEM_TEST_BUS_SOCKET;
}

namespace {

using namespace std::chrono_literals;
using kdsystem_test::fake_login_manager;
using kdsystem_test::for_a_user;
using kdsystem_test::fresh_user;
using strings = std::vector<std::string>;

const strings waiter_words{"-cmd", "100"};

class waiter : public ::testing::Test {
protected:
    // kdura's hold while power-off is armed.
    void arm() {
        ASSERT_TRUE(pending_.open(kdura::pending_lock_name, user_.run_dir()));
        ASSERT_TRUE(pending_.try_lock_sharable());
    }

    // A waiter that has removed the stale marker planted for it (so it is past
    // its start) and is still waiting well after that; the test build unless
    // another program is named, with env as for fresh_user::start.
    std::unique_ptr<kdtest::child_process> start_waiting(const std::string& program = KDSYSTEM_PROGRAM,
                                                         const kdsystem_test::child_env& env = {}) {
        kdtest::write_text(user_.marker(), "");
        auto child = user_.start(waiter_words, program, env);
        EXPECT_TRUE(child->started());
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (kdtest::exists_nofollow(user_.marker()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(kdtest::exists_nofollow(user_.marker())) << "the waiter never removed the stale marker";
        // Beyond its first cycle: a waiter that does not wait has ended by now.
        EXPECT_EQ(child->wait_for(1500ms), std::nullopt) << "the waiter ended while power-off was armed";
        return child;
    }

    fresh_user user_;
    yrt::file_lock pending_;
};

TEST_F(waiter, stale_marker_is_removed_and_nothing_is_powered_off) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    kdtest::write_text(user_.marker(), "");
    // Nobody armed: it ends after its first cycle.
    EXPECT_EQ(user_.run(waiter_words), 0);
    EXPECT_FALSE(kdtest::exists_nofollow(user_.marker()));
    EXPECT_EQ(logind.calls(), strings{});
}

TEST_F(waiter, waits_while_armed_and_ends_after_release) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    arm();
    auto child = start_waiting();
    EXPECT_EQ(child->wait_for(2500ms), std::nullopt) << "the waiter ended while power-off was armed";
    pending_.unlock();
    EXPECT_EQ(child->wait_for(10s), 0);
    EXPECT_EQ(logind.calls(), strings{});
}

TEST_F(waiter, marker_powers_off_exactly_once_even_when_the_lock_goes_with_it) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    arm();
    auto child = start_waiting();
    // kdura writes the marker and then lets go of its lock; the waiter looks at
    // the marker first, so the free lock never ends it without the power-off.
    kdtest::write_text(user_.marker(), "");
    pending_.unlock();
    EXPECT_EQ(child->wait_for(10s), 0);
    EXPECT_EQ(logind.calls(), (strings{"CanPowerOff", "PowerOff noninteractive"}));
}

TEST_F(waiter, second_waiter_ends_at_once_and_the_first_serves) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    arm();
    auto first = start_waiting();
    // Armed, so a second waiter that waited would never end.
    EXPECT_EQ(user_.run(waiter_words, 10s), 255);
    EXPECT_EQ(first->wait_for(0ms), std::nullopt);
    kdtest::write_text(user_.marker(), "");
    EXPECT_EQ(first->wait_for(10s), 0);
    EXPECT_EQ(logind.calls(), (strings{"CanPowerOff", "PowerOff noninteractive"}));
}

TEST_F(waiter, refused_power_off_is_a_failure_without_a_request) {
    fake_login_manager logind("no");
    ASSERT_TRUE(logind.ready());
    arm();
    auto child = start_waiting();
    kdtest::write_text(user_.marker(), "");
    EXPECT_EQ(child->wait_for(10s), 255);
    EXPECT_EQ(logind.calls(), strings{"CanPowerOff"});
}

// A power-off that the user asked for and that does not happen is told in one
// desktop notice, in kdura's language, with the reason; the marker goes with
// it. One that happens tells nothing and leaves the marker to the next waiter.
// A login manager or a bus that keeps silent holds the waiter no longer than
// the question's bound (far below the limit each waiter gets here).
TEST_F(waiter, a_power_off_that_does_not_happen_is_told_once_and_leaves_no_marker) {
    const std::string general = "Klendura|Klendura - Computer Shutdown|The computer was not shut down: ";
    const std::string no_answer = general + "the system's login manager did not answer in time.";
    const std::string unreadable =
        general + "the system's login manager did not carry it out (" + std::strerror(EBADMSG) + ").";
    const struct {
        const char* what;
        const char* can_power_off;
        const char* refusal;   // the D-Bus error the request gets; none when empty
        const char* language;  // kdura's setting; none when empty
        int exit_code;
        strings calls;
        strings notices;
        // bin/kdsystem, which finds the login manager on the system bus and
        // the notification service on the session bus that its environment
        // names: the fake login manager's own bus, or with silent_bus a
        // socket that takes the connection and never answers.
        bool real_program = false;
        bool silent_bus = false;
    } cases[] = {
        {"accepted", "yes", "", "", 0, {"CanPowerOff", "PowerOff noninteractive"}, {}},
        {"not allowed",
         "no",
         "",
         "",
         255,
         {"CanPowerOff"},
         {"Klendura|Klendura - Computer Shutdown|The computer was not shut down: this user is not allowed to shut it "
          "down."}},
        {"not available",
         "na",
         "",
         "",
         255,
         {"CanPowerOff"},
         {"Klendura|Klendura - Computer Shutdown|The computer was not shut down: this computer cannot be shut down from "
          "here."}},
        {"refused when requested",
         "yes",
         "org.freedesktop.DBus.Error.AccessDenied",
         "",
         255,
         {"CanPowerOff", "PowerOff noninteractive refused"},
         {"Klendura|Klendura - Computer Shutdown|The computer was not shut down: this user is not allowed to shut it "
          "down."}},
        {"failed when requested",
         "yes",
         "org.freedesktop.DBus.Error.Failed",
         "",
         255,
         {"CanPowerOff", "PowerOff noninteractive refused"},
         {"Klendura|Klendura - Computer Shutdown|The computer was not shut down: the system's login manager did not "
          "carry it out (" +
          std::string(std::strerror(EIO)) + ")."}},
        {"in Spanish",
         "na",
         "",
         "es",
         255,
         {"CanPowerOff"},
         {"Klendura|Klendura - Apagado del equipo|El equipo no se ha apagado: este equipo no se puede apagar desde "
          "aquí."}},
        {"in French",
         "no",
         "",
         "fr",
         255,
         {"CanPowerOff"},
         {"Klendura|Klendura - Arrêt de l'ordinateur|L'ordinateur n'a pas été éteint\u00A0: cet utilisateur n'a pas "
          "le droit de l'éteindre."}},
        {"the question never answered", "never", "", "", 255, {"CanPowerOff"}, {no_answer}},
        // Neither says anything of this user's rights.
        {"an odd answer", "maybe", "", "", 255, {"CanPowerOff"}, {unreadable}},
        {"an answer of the wrong type", "number", "", "", 255, {"CanPowerOff"}, {unreadable}},
        {"the real program, accepted", "yes", "", "", 0, {"CanPowerOff", "PowerOff noninteractive"}, {}, true},
        {"the real program, an odd answer", "maybe", "", "", 255, {"CanPowerOff"}, {unreadable}, true},
        {"the real program, its system bus silent", "yes", "", "", 255, {}, {no_answer}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string settings = user_.config() + "/Morrowfen/KDura Main.cfg";
        std::filesystem::remove(settings);
        if (*c.language != '\0') {
            std::filesystem::create_directories(user_.config() + "/Morrowfen");
            kdtest::write_text(settings, std::string("LANGUAGE.str=") + c.language + "\n");
        }
        fake_login_manager logind(c.can_power_off, "yes", false, c.refusal);
        ASSERT_TRUE(logind.ready());
        kdsystem_test::fake_notifications notifications(logind);
        ASSERT_TRUE(notifications.ready());
        kdtest::temp_dir folder;
        kdtest::silent_socket silent(folder / "bus");
        ASSERT_TRUE(silent.listening());
        arm();
        auto child =
            c.real_program
                ? start_waiting(KDSYSTEM_REAL_PROGRAM,
                                {{"DBUS_SYSTEM_BUS_ADDRESS", c.silent_bus ? silent.address() : logind.address()},
                                 {"DBUS_SESSION_BUS_ADDRESS", logind.address()}})
                : start_waiting();
        kdtest::write_text(user_.marker(), "");
        pending_.unlock();
        EXPECT_EQ(child->wait_for(10s), c.exit_code);
        EXPECT_EQ(logind.calls(), c.calls);
        // The notice was sent before the waiter ended; the service may take a moment to write it down.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (notifications.notices().size() < c.notices.size() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(notifications.notices(), c.notices);
        EXPECT_EQ(kdtest::exists_nofollow(user_.marker()), c.notices.empty());
        std::filesystem::remove(user_.marker());
        pending_.close();
    }
}

// Each reason a user can meet is told in the notice's own language; any
// other is the general sentence, with the system's text after it.
TEST(power_off_refused_notice, tells_each_reason_in_the_users_language) {
    const std::string lead_en = "The computer was not shut down: ";
    const std::string lead_es = "El equipo no se ha apagado: ";
    const std::string lead_fr = "L'ordinateur n'a pas été éteint\u00A0: ";
    const struct {
        int error;
        const char* en;
        const char* es;
        const char* fr;
    } cases[] = {
        {ENOENT, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {ECONNREFUSED, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {EHOSTUNREACH, "the system's login manager could not be reached",
         "no se pudo contactar con el gestor de sesiones del sistema",
         "le gestionnaire de sessions du système est injoignable"},
        {ETIMEDOUT, "the system's login manager did not answer in time",
         "el gestor de sesiones del sistema no respondió a tiempo",
         "le gestionnaire de sessions du système n'a pas répondu à temps"},
        {EPERM, "this user is not allowed to shut it down", "este usuario no tiene permiso para apagarlo",
         "cet utilisateur n'a pas le droit de l'éteindre"},
        {EACCES, "this user is not allowed to shut it down", "este usuario no tiene permiso para apagarlo",
         "cet utilisateur n'a pas le droit de l'éteindre"},
        {EOPNOTSUPP, "this computer cannot be shut down from here", "este equipo no se puede apagar desde aquí",
         "cet ordinateur ne peut pas être éteint d'ici"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(kdura::power_off_refused_notice(c.error, "en").body, lead_en + c.en + ".");
        EXPECT_EQ(kdura::power_off_refused_notice(c.error, "es").body, lead_es + c.es + ".");
        EXPECT_EQ(kdura::power_off_refused_notice(c.error, "fr").body, lead_fr + c.fr + ".");
        for (const char* language : {"es", "fr"}) {
            const kdura::user_notice notice = kdura::power_off_refused_notice(c.error, language);
            EXPECT_EQ(kdtest::english_words_in(notice.summary + " " + notice.body), strings{}) << language;
        }
    }
    // Any other reason: the general sentence, then the system's own text.
    const std::string io = std::string(" (") + std::strerror(EIO) + ").";
    EXPECT_EQ(kdura::power_off_refused_notice(EIO, "en").body,
              lead_en + "the system's login manager did not carry it out" + io);
    EXPECT_EQ(kdura::power_off_refused_notice(EIO, "es").body,
              lead_es + "el gestor de sesiones del sistema no lo llevó a cabo" + io);
    EXPECT_EQ(kdura::power_off_refused_notice(EIO, "fr").body,
              lead_fr + "le gestionnaire de sessions du système ne l'a pas effectué" + io);
    // A language without texts of its own reads English.
    EXPECT_EQ(kdura::power_off_refused_notice(EACCES, "de").body,
              lead_en + "this user is not allowed to shut it down.");
}

// One cycle against kdura's side played in the order the protocol allows: in
// the last case kdura writes the marker and lets go of its lock between the
// waiter's look at the marker and its try of the lock, with no pause at all.
TEST(waiter_cycle, a_marker_written_just_before_the_lock_goes_is_never_missed) {
    using kdura::waiter_step;
    const struct {
        const char* what;
        bool marker_at_first_look;
        bool lock_free;
        bool marker_after_lock;
        waiter_step expected;
    } cases[] = {
        {"armed, nothing confirmed", false, false, false, waiter_step::wait},
        {"marker there", true, false, true, waiter_step::power_off},
        {"disarmed", false, true, false, waiter_step::done},
        {"confirmed between the looks", false, true, true, waiter_step::power_off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int marker_looks = 0;
        const auto marker_exists = [&] { return ++marker_looks == 1 ? c.marker_at_first_look : c.marker_after_lock; };
        EXPECT_EQ(kdura::waiter_cycle(marker_exists, [&] { return c.lock_free; }), c.expected);
    }
}

// Each of these would otherwise leave the waiter in its loop until a marker
// came, or let it act on a marker it could not tell from an old one; armed,
// so only a waiter that ends at once passes the time limit.
TEST_F(waiter, ends_at_once_with_failure_when_it_cannot_do_its_part) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    arm();
    const std::string pending_path = user_.run_dir() + "/" + kdura::pending_lock_name;
    {
        SCOPED_TRACE("the pending lock does not open");
        pending_.close();
        ASSERT_TRUE(std::filesystem::remove(pending_path));
        ASSERT_EQ(::mkdir(pending_path.c_str(), 0700), 0);
        EXPECT_EQ(user_.run(waiter_words, 10s), 255);
        ASSERT_TRUE(std::filesystem::remove(pending_path));
        arm();
    }
    {
        SCOPED_TRACE("the stale marker cannot be removed");
        ASSERT_EQ(::mkdir(user_.marker().c_str(), 0700), 0);
        kdtest::write_text(user_.marker() + "/kept", "");
        EXPECT_EQ(user_.run(waiter_words, 10s), 255);
        EXPECT_TRUE(kdtest::exists_nofollow(user_.marker() + "/kept"));
    }
    EXPECT_EQ(logind.calls(), strings{});
}

}  // namespace


// A waiter elevated for the user leaves the locks to the user: the user's own
// waiters still work afterwards.
TEST_F(for_a_user, after_an_elevated_waiter_the_users_own_waiter_still_works) {
    fake_login_manager logind;
    ASSERT_TRUE(logind.ready());
    kdtest::write_text(run_dir() + "/" + kdura::shutdown_command_file, "");  // a stale marker of the user's
    ASSERT_EQ(run_kdsystem({"-cmd", "100"}, true), 0);
    for (const std::string name : {kdura::system_lock_name, kdura::pending_lock_name}) {
        struct stat st {};
        ASSERT_EQ(::lstat((run_dir() + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, uid) << name;
        EXPECT_EQ(st.st_gid, gid) << name;
    }
    EXPECT_FALSE(kdtest::exists_nofollow(run_dir() + "/" + kdura::shutdown_command_file));
    // Nobody armed: the user's own waiter waits one cycle and ends well.
    EXPECT_EQ(run_kdsystem({"-cmd", "100"}, false), 0);
    EXPECT_EQ(logind.calls(), strings{});
}

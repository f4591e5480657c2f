// The saved job log ("log.dat"): replaced whole, so that a crash never loses
// it, and private to its user.
#include <sysint/identity.h>

#include <gtest/gtest.h>

#include <corvo/path.h>
#include <corvo/settings_file.h>
#include <kdtest/files.h>
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <optional>
#include <random>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A user's own process (not elevated) with its folders in a temporary home.
class SavedLog : public ::testing::Test {
protected:
    std::string folder() const { return home_ / "data/Morrowfen_KDura"; }
    std::string log() const { return folder() + "/log.dat"; }

    kdtest::temp_dir home_;
    kdtest::scoped_env acting_{"PKEXEC_UID", std::nullopt};
    kdtest::scoped_env home_env_{"HOME", home_.path()};
    kdtest::scoped_env data_{"XDG_DATA_HOME", home_ / "data"};
    kdtest::scoped_env config_{"XDG_CONFIG_HOME", home_ / "config"};
};

// The text of a saved log: one stream string; nullopt when the file is not one whole.
std::optional<corvo::wstring> saved_text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = kdtest::read_file(path);
    if (bytes.size() < 4) return std::nullopt;
    const std::uint32_t count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (count != bytes.size() - 4 || count % 2 != 0) return std::nullopt;
    corvo::wstring text;
    for (std::size_t i = 4; i < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

TEST_F(SavedLog, AKilledSaveLeavesTheEarlierLogOrTheNewOneWhole) {
    const corvo::wstring first(300000, u'a'), second(200000, u'b');
    ASSERT_EQ(kdura::save_log_file(&first), 0);
    std::mt19937 random(2718);
    for (int round = 0; round < 40; ++round) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            for (;;) {
                kdura::save_log_file(&second);
                kdura::save_log_file(&first);
            }
        }
        ::usleep(200 + random() % 4000);
        ::kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);
        const auto text = saved_text(log());
        ASSERT_TRUE(text.has_value()) << "round " << round << ": a damaged or empty log";
        EXPECT_TRUE(*text == first || *text == second) << "round " << round;
    }
    // What killed saves left goes with the next save.
    ASSERT_EQ(kdura::save_log_file(&second), 0);
    EXPECT_EQ(kdtest::list_names(folder()), std::vector<std::string>{"log.dat"});
    EXPECT_EQ(saved_text(log()), second);

    // Nothing to keep: the log goes, and so does its absence.
    EXPECT_EQ(kdura::remove_log_file(), 0);
    EXPECT_FALSE(kdtest::exists_nofollow(log()));
    EXPECT_EQ(kdura::remove_log_file(), 0);
    // An empty save is an empty file.
    ASSERT_EQ(kdura::save_log_file(nullptr), 0);
    EXPECT_TRUE(kdtest::read_file(log()).empty());
}

// The log names wiped files, the settings and registry are the user's own:
// none of them is readable by other users, also where an earlier version
// left the log open to them.
TEST_F(SavedLog, TheLogAndTheSettingsArePrivateToTheirUser) {
    ASSERT_EQ(::mkdir((home_ / "data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0);
    kdtest::write_text(log(), "old");
    ASSERT_EQ(::chmod(log().c_str(), 0644), 0);
    const corvo::wstring text = u"C:/secret.txt wiped";
    ASSERT_EQ(kdura::save_log_file(&text), 0);
    EXPECT_EQ(kdtest::mode_of(folder()) & 0777, 0700u);
    EXPECT_EQ(kdtest::mode_of(log()) & 0777, 0600u);

    corvo::settings_file store;
    ASSERT_TRUE(store.open(corvo::settings_user_write, u"Morrowfen", u"KDura Main"));
    store.set_int(u"THROTTLE", 70);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(kdtest::mode_of(home_ / "config/Morrowfen") & 0777, 0700u);
    EXPECT_EQ(kdtest::mode_of(home_ / "config/Morrowfen/KDura Main.cfg") & 0777, 0600u);
}

}  // namespace

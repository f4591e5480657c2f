// The real kdura when something it cannot go on from escapes: it ends with
// -1 and says why on its error output. In a session where no window can be
// opened it ends with 1 and says what is missing.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>

#include "build_paths.h"
#include "kdura_home.h"

namespace {

TEST(KduraFailure, ADamagedPayloadFileEndsTheProgramWithMinusOne) {
    kdapptest::kdura_home home;
    // A payload file whose byte count is over the 10 MiB limit.
    const std::string payload = home.runtime() + "/tfn_db710640.tmp";
    kdtest::write_file(payload, {0x01, 0x00, 0xA0, 0x00, 'x', 0});

    kdtest::child_process kdura;
    std::string why;
    ASSERT_TRUE(kdura.start({KD_BINARY_DIR "/bin/kdura", "-cmd", "1", "-tfn", payload}, home.options(), why)) << why;
    int status = 0;
    ASSERT_TRUE(kdura.wait(30000, status)) << "kdura did not end";
    EXPECT_EQ(status, 255);  // -1
    EXPECT_NE(home.output().find("kdura: "), std::string::npos);
}

struct session_case {
    const char* what;
    std::optional<std::string> display, wayland_display, platform;
    std::vector<std::string> says;  // each must be in kdura's output
};

void PrintTo(const session_case& c, std::ostream* out) {
    *out << c.what;
}

class KduraWithoutWindowSystem : public testing::TestWithParam<session_case> {};

TEST_P(KduraWithoutWindowSystem, SaysWhatIsMissingAndEndsWithOne) {
    const session_case& c = GetParam();
    kdapptest::kdura_home home;
    const auto options = home.options({{"DISPLAY", c.display},
                                       {"WAYLAND_DISPLAY", c.wayland_display},
                                       {"QT_QPA_PLATFORM", c.platform},
                                       {"XDG_SESSION_TYPE", std::nullopt}});
    kdtest::child_process kdura;
    std::string why;
    ASSERT_TRUE(kdura.start({KD_BINARY_DIR "/bin/kdura"}, options, why)) << why;
    int status = 0;
    ASSERT_TRUE(kdura.wait(30000, status)) << "kdura did not end";
    const std::string output = home.output();
    EXPECT_EQ(status, 1) << output;
    for (const std::string& part : c.says) EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
    EXPECT_EQ(output.find("Reinstalling"), std::string::npos) << output;
    // Nothing was started or kept for a program that never ran.
    EXPECT_FALSE(kdtest::exists_nofollow(home / "Morrowfen"));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, KduraWithoutWindowSystem,
    testing::Values(
        session_case{"NoSession", std::nullopt, std::nullopt, std::nullopt,
                     {"needs a graphical session", "neither DISPLAY nor WAYLAND_DISPLAY is set"}},
        // A Wayland session whose compositor is gone.
        session_case{"WaylandWithoutCompositor", std::nullopt, "kdtest-no-compositor", std::nullopt,
                     {"cannot open a window", "\"wayland\"", "could not reach its display server"}},
        // A platform of which no plugin is installed.
        session_case{"PlatformNotInstalled", std::nullopt, "kdtest-no-compositor", "kdtest-none",
                     {"cannot open a window", "\"kdtest-none\" is not installed"}}),
    [](const testing::TestParamInfo<session_case>& info) { return std::string(info.param.what); });

}  // namespace

// The real kdura when something it cannot go on from escapes: it ends with
// -1 and says why on its error output.
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

namespace {

TEST(KduraFailure, ADamagedPayloadFileEndsTheProgramWithMinusOne) {
    kdtest::temp_dir home;
    const std::string runtime = home / "runtime";
    ::mkdir(runtime.c_str(), 0700);
    // A payload file whose byte count is over the 10 MiB limit.
    const std::string payload = runtime + "/tfn_db710640.tmp";
    kdtest::write_file(payload, {0x01, 0x00, 0xA0, 0x00, 'x', 0});

    kdtest::child_options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_CONFIG_HOME", home.path()},
                   {"XDG_DATA_HOME", home.path()},
                   {"XDG_RUNTIME_DIR", runtime}};
    options.output_path = home / "kdura.log";
    kdtest::child_process kdura;
    std::string why;
    ASSERT_TRUE(kdura.start({KD_BINARY_DIR "/bin/kdura", "-cmd", "1", "-tfn", payload}, options, why)) << why;
    int status = 0;
    ASSERT_TRUE(kdura.wait(30000, status)) << "kdura did not end";
    EXPECT_EQ(status, 255);  // -1
    EXPECT_NE(kdtest::read_text(home / "kdura.log").find("kdura: "), std::string::npos);
}

}  // namespace

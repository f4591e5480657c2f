// main of every window test: the tests run offscreen unless QT_QPA_PLATFORM
// says otherwise, under kdura's own application object, with configuration,
// data and temporary folders of their own so that no test reads or writes
// the user's files.
#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <string>

#include <gtest/gtest.h>

#include <corvo/environment.h>
#include <kdtest/temp_dir.h>

#include "application.h"
#include "background_work.h"

namespace {

void use_private_folders() {
    // Static: it outlives the settings groups, which save at process exit.
    static kdtest::temp_dir home;
    for (const auto& [variable, name] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                         std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
        const std::string folder = home / name;
        ::mkdir(folder.c_str(), 0700);
        ::setenv(variable, folder.c_str(), 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    use_private_folders();
    corvo::init_command_line(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kdura::KduraApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    kdura::wait_for_background(std::chrono::seconds(30));
    return result;
}

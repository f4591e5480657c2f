// kdura: the desktop program.
#include <cstdio>
#include <exception>

#include <corvo/environment.h>
#include <corvo/registry_key.h>
#include <platform/fs.h>

#include "app_manager.h"

// The one place where the test build of kdura differs: it starts no program
// but the test build of kdsystem (compiled in), whose bus is a test's private
// one, and nothing elevated; it asks the login manager on that bus whether a
// power-off can happen. A test that arms power-off must never reach the real
// login manager.
#ifdef KDURA_TEST_KDSYSTEM
#include <filesystem>

#include <sysint/launcher.h>

#include "shutdown_manager.h"

namespace {

class test_starter : public kdura::program_starter {
public:
    explicit test_starter(kdura::program_starter& real) : real_(real) {}
    bool start(const kdura::start_call& call) override {
        if (call.elevated || std::filesystem::path(call.program).filename() != "kdsystem") return false;
        kdura::start_call test_build = call;
        test_build.program = KDURA_TEST_KDSYSTEM;
        return real_.start(test_build);
    }

private:
    kdura::program_starter& real_;
};

void enter_test_build() {
    static test_starter starter(kdura::current_starter());
    kdura::set_starter(&starter);
    kdura::ShutdownManager::set_login_manager_bus("unix:path=" KDSYSTEM_TEST_BUS_SOCKET);
}

}  // namespace
#else
static void enter_test_build() {}
#endif

int main(int argc, char** argv) {
    try {
        // The foundation keeps the arguments, widened as file names, before Qt sees them.
        // A write beyond the file-size limit fails as a full disk; it never ends the program.
        platform::fs::ignore_file_size_signal();
        corvo::init_command_line(argc, argv);
        corvo::init_registry();
        enter_test_build();
        return kdura::AppManager::instance().run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kdura: %s\n", e.what());
        return -1;
    } catch (...) {
        std::fprintf(stderr, "kdura: unexpected error\n");
        return -1;
    }
}

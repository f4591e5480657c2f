// kdura: the desktop program.
#include <cstdio>
#include <exception>

#include <corvo/environment.h>

#include "app_manager.h"

int main(int argc, char** argv) {
    try {
        // The foundation keeps the arguments, widened as file names, before Qt sees them.
        corvo::init_command_line(argc, argv);
        return kdura::AppManager::instance().run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kdura: %s\n", e.what());
        return -1;
    } catch (...) {
        std::fprintf(stderr, "kdura: unexpected error\n");
        return -1;
    }
}

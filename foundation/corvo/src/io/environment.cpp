#include <corvo/environment.h>

#include <cstdlib>

#include <corvo/path.h>
#include <platform/clock.h>
#include <platform/fs.h>

namespace corvo {

namespace {

// Filled once on the start-up thread before other threads exist, then only read.
struct process_facts {
    bool app_dir_done = false;
    wstring app_dir;
    bool command_line_done = false;
    std::vector<wstring> args;
    wstring executable;
};

process_facts& facts() {
    static process_facts f;
    return f;
}

}  // namespace

void init_app_dir() {
    auto& f = facts();
    if (f.app_dir_done) return;
    f.app_dir_done = true;
    const std::string exe = platform::fs::executable_path();
    if (!exe.empty()) {
        f.app_dir = dir_name_w(to_wide_default(exe));
    } else {
        const std::string cwd = platform::fs::current_directory();
        if (!cwd.empty()) f.app_dir = with_trailing_separator_w(to_wide_default(cwd));
    }
}

void init_command_line(int argc, const char* const* argv) {
    auto& f = facts();
    if (f.command_line_done) return;
    f.command_line_done = true;
    init_app_dir();
    if (argc < 0 || (argc > 0 && argv == nullptr)) return;
    f.args.assign(static_cast<std::size_t>(argc), wstring());
    for (int i = 0; i < argc; ++i)
        if (argv[i]) f.args[static_cast<std::size_t>(i)] = to_wide_default(argv[i]);
    f.executable = to_wide_default(platform::fs::executable_path());
}

bool command_line_args(std::vector<wstring>& args) {
    if (!facts().command_line_done) return false;
    args = facts().args;
    return true;
}

bool app_dir(wstring& folder) {
    if (!facts().app_dir_done) return false;
    folder = facts().app_dir;
    return true;
}

bool executable_path(wstring& path) {
    if (!facts().command_line_done || facts().executable.empty()) return false;
    path = facts().executable;
    return true;
}

void sleep_ms(int ms) {
    platform::sleep_ms(ms);
}

wstring get_environment_variable(const wstring& name) {
    const std::string key = to_narrow_default(name);
    if (key.empty()) return {};
    const char* value = std::getenv(key.c_str());
    return value ? to_wide_default(value) : wstring();
}

}  // namespace corvo

#include <sysint/launcher.h>
#include <sysint/request.h>

#include <kdbase/seam.h>
#include <corvo/environment.h>
#include <corvo/path.h>
#include <corvo/special_folders.h>
#include <platform/fs.h>
#include <platform/process.h>

#include <cerrno>
#include <utility>

namespace kdura {

namespace {

// The ready files of elevated starts, in the private temporary folder of the
// user (the same folder for the elevated process, which works for that user).
std::string shown_file_prefix() {
    const std::string folder = corvo::temp_folder_narrow();
    return folder.empty() ? folder : folder + "kdura_elevated_";
}

// How long an elevated program may take from its start to its window.
constexpr int shown_bound_ms = 30000;

class watched_run : public program_run {
public:
    explicit watched_run(platform::process::watched_program program) : program_(std::move(program)) {}
    int end_fd() const override { return program_.end_fd(); }
    int wait_end(int timeout_ms, int& exit_code) override { return program_.wait_end(timeout_ms, exit_code); }

private:
    platform::process::watched_program program_;
};

class system_starter : public program_starter {
public:
    std::unique_ptr<program_run> run(const start_call& call, int& error) override {
        platform::process::watched_program program;
        error = call.elevated ? -EINVAL : program.start(call.program, call.args);
        if (error != 0) return nullptr;
        return std::make_unique<watched_run>(std::move(program));
    }

    bool start(const start_call& call) override {
        namespace proc = platform::process;
        if (!call.elevated) return proc::start_detached(call.program, call.args) == 0;
        if (!call.until_shown) return proc::start_elevated(proc::pkexec_path, call.program, call.args) == 0;
        const proc::ready_wait shown{shown_file_prefix(), shown_bound_ms};
        // Without a private folder there is nowhere to report to: that is a failed start.
        return !shown.file_prefix.empty() &&
               proc::start_elevated(proc::pkexec_path, call.program, call.args, &shown) == 0;
    }
};

kdbase::seam<program_starter, system_starter> starters;

// A program of the system by its own name: nothing that could lead out of the folder.
bool is_program_name(const corvo::wstring& name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == corvo::wstring::npos &&
           name.find(u'\0') == corvo::wstring::npos;
}

}  // namespace

program_starter& current_starter() {
    return starters.current();
}

void set_starter(program_starter* starter) {
    starters.install(starter);
}

bool start_program(const std::string& program, const std::vector<std::string>& args) {
    return current_starter().start(start_call{false, program, args});
}

std::unique_ptr<program_run> program_starter::run(const start_call&, int& error) {
    error = -ENOSYS;
    return nullptr;
}

std::unique_ptr<program_run> start_page_opener(const std::string& address, int& error, const std::string& opener) {
    return current_starter().run(start_call{false, opener, {address}}, error);
}

bool page_opened(int ended, int exit_code) {
    return ended != 1 || exit_code == 0;
}

bool report_window_shown() {
    const std::string prefix = shown_file_prefix();
    return !prefix.empty() && platform::process::report_ready(prefix) == 0;
}

bool command_request::launch(const corvo::wstring& exe_name, std::uint32_t code, bool elevate,
                             const request_payload& payload) {
    // An unknown program folder is a failed launch: never a bare name.
    const corvo::wstring folder = exe_folder();
    if (!is_program_name(exe_name) || !corvo::is_absolute(folder)) return false;
    const std::string program = corvo::to_narrow_default(folder + exe_name);
    if (program.empty()) return false;

    // The elevated program cannot see this user's environment: it is told
    // which private folder this side uses (its ready file, a payload).
    const corvo::wstring private_folder = elevate ? temp_folder() : corvo::wstring();
    if (elevate && private_folder.empty()) return false;
    bool ok = false;
    std::vector<corvo::wstring> words = build_argument_list(code, payload, ok);
    if (!ok) return false;
    if (elevate)
        for (auto& word : folder_arguments(corvo::without_trailing_separator_w(private_folder))) words.push_back(word);
    // kdura, the one program started elevated with a window, proves its start by that window.
    start_call call{elevate, program, {}, elevate && exe_name == u"kdura"};
    for (const auto& word : words) call.args.push_back(corvo::to_narrow_default(word));

    const bool started = current_starter().start(call);
    // Nobody will read the list of a program that never ran.
    if (!started && !payload_file_.empty()) {
        // The payload file is the user's: removed as the user.
        platform::process::user_file_identity as_user;
        if (as_user.error() == 0) corvo::remove_path(payload_file_);
    }
    payload_file_.clear();
    return started;
}

corvo::wstring command_request::exe_folder() {
    if (exe_folder_.empty()) {
        corvo::wstring folder;
        if (corvo::special_folder(corvo::folder_application, folder)) {
            exe_folder_ = folder;
        } else {
            const std::string exe = platform::fs::executable_path();
            if (!exe.empty()) exe_folder_ = corvo::dir_name_w(corvo::to_wide_default(exe));
        }
    }
    return exe_folder_;
}

void command_request::set_exe_folder(const corvo::wstring& folder) {
    exe_folder_ = corvo::with_trailing_separator_w(folder);
}

}  // namespace kdura

#pragma once
// Shared pieces of the request and launcher tests: a private temporary folder
// for payload files, and a starter that records instead of starting.
#include <sysint/launcher.h>
#include <sysint/request.h>

#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace kdtest_sysint {

// Payload files go to a folder of the test's own (the private temporary
// folder is $XDG_RUNTIME_DIR when it is ours and 0700).
class payload_folder {
public:
    explicit payload_folder(const std::string& name = "run")
        : path_(dir_ / name), env_("XDG_RUNTIME_DIR", dir_ / name) {
        ::mkdir(path_.c_str(), 0700);
        ::chmod(path_.c_str(), 0700);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const kdtest::temp_dir& outside() const { return dir_; }

private:
    kdtest::temp_dir dir_;
    std::string path_;
    kdtest::scoped_env env_;
};

class recording_starter : public kdura::program_starter {
public:
    recording_starter() { kdura::set_starter(this); }
    ~recording_starter() override { kdura::set_starter(nullptr); }
    bool start(const kdura::start_call& call) override {
        calls.push_back(call);
        return result;
    }
    std::vector<kdura::start_call> calls;
    bool result = true;
};

}  // namespace kdtest_sysint

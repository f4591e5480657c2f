#pragma once
// Compiles glibc locales into a temporary folder (LOCPATH) so that tests can
// run under a chosen process locale without depending on the machine's.
#include <kdtest/process.h>
#include <kdtest/temp_dir.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvo_test {

class compiled_locales {
public:
    // Builds "<input>.<charmap>"; false when the tools or sources are missing.
    bool build(const std::string& input, const std::string& charmap) {
        const char* localedef = "/usr/bin/localedef";
        if (access(localedef, X_OK) != 0 || !std::filesystem::exists("/usr/share/i18n/locales/" + input)) return false;
        const std::string target = dir_ / (input + "." + charmap);
        kdtest::run_program({localedef, "-i", input, "-f", charmap, target});
        // localedef exits 1 for mere warnings; the compiled folder decides.
        return std::filesystem::exists(target + "/LC_NUMERIC");
    }

    const std::string& path() const { return dir_.path(); }

private:
    kdtest::temp_dir dir_;
};

}  // namespace corvo_test

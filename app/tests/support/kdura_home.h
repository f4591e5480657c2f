#pragma once
// For the tests that start kdura as a program of its own and read what it
// leaves: a private home for one run, and the entries of a settings group
// file.
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <corvo/memory_store.h>
#include <kdtest/child.h>
#include <kdtest/files.h>
#include <kdtest/temp_dir.h>

namespace kdapptest {

// A temporary folder that is one kdura run's configuration and data folder,
// with its private temporary folder ("runtime", 0700) inside; the run's
// output goes to "kdura.log" there.
class kdura_home {
public:
    using variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

    kdura_home() {
        if (::mkdir(runtime_.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + runtime_);
    }

    const std::string& path() const { return home_.path(); }
    std::string operator/(const std::string& name) const { return home_ / name; }
    const std::string& runtime() const { return runtime_; }

    // The options of a child that uses this home: the session's variables
    // (offscreen unless others are given), the home's folders, its output
    // to the log.
    kdtest::child_options options(variables session = {{"QT_QPA_PLATFORM", "offscreen"}}) const {
        kdtest::child_options o;
        o.env = std::move(session);
        o.env.insert(o.env.end(),
                     {{"XDG_CONFIG_HOME", path()}, {"XDG_DATA_HOME", path()}, {"XDG_RUNTIME_DIR", runtime_}});
        o.output_path = output_;
        return o;
    }
    // What the child wrote to its standard output and error.
    std::string output() const { return kdtest::read_text(output_); }

private:
    kdtest::temp_dir home_;
    std::string runtime_ = home_ / "runtime";
    std::string output_ = home_ / "kdura.log";
};

// The entries of a settings group file as "name.type=value" lines, sorted by
// name; one "<unreadable>" line when it cannot be read.
inline std::vector<std::string> group_entries(const std::string& path) {
    corvo::memory_store store;
    std::vector<std::string> out;
    if (!store.load(corvo::wstring(path.begin(), path.end()), nullptr)) return {"<unreadable>"};
    corvo::wstring_list lines;
    store.export_entries(lines, true);
    for (const auto& l : lines) out.emplace_back(l.begin(), l.end());
    return out;
}

}  // namespace kdapptest

#include <kdtest/temp_dir.h>

#include <kdtest/files.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace kdtest {

namespace fs = std::filesystem;

temp_dir::temp_dir(const std::string& base) {
    std::error_code ec;
    std::string root = base.empty() ? fs::temp_directory_path(ec).string() : base;
    if (root.empty()) root = "/tmp";
    std::string templ = root + "/kdtest-XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder under " + root);
    path_ = templ;
}

namespace {

// A mount point as /proc/self/mountinfo writes it, with its octal escapes.
std::string unescape_mount_point(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// A test that mounted something on or below its folder (in its private mount
// namespace) would otherwise leave the mount point behind as an empty folder.
void unmount_below(const std::string& root) {
    std::ifstream info("/proc/self/mountinfo");
    std::vector<std::string> points;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, source, point;
        if (!(fields >> id >> parent >> dev >> source >> point)) continue;
        point = unescape_mount_point(point);
        if (point == root || point.rfind(root + "/", 0) == 0) points.push_back(point);
    }
    // Deepest first: later lines of mountinfo are mounted on top of earlier ones.
    std::reverse(points.begin(), points.end());
    for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
}

}  // namespace

temp_dir::~temp_dir() {
    // Errors are ignored: whatever cannot be removed stays behind.
    unmount_below(path_);
    const auto writable = [](const fs::path& p) {
        std::error_code ignored;
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
    };
    std::error_code ec;
    writable(path_);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) writable(it->path());
    fs::remove_all(path_, ec);
    // A tree deeper than the longest path the system takes by name.
    if (ec) remove_tree(path_);
}

std::string memory_base() {
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs st {};
    if (::statfs("/dev/shm", &st) == 0 && st.f_type == tmpfs_magic && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return {};
}

}  // namespace kdtest

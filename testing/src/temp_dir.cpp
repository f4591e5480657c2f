#include <kdtest/temp_dir.h>

#include <kdtest/files.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>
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

temp_dir::~temp_dir() {
    // Errors are ignored: whatever cannot be removed stays behind.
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

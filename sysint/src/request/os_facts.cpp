#include <sysint/os_facts.h>

#include <string>
#include <vector>

#include <corvo/path.h>
#include <corvo/strings.h>
#include <platform/disks.h>
#include <platform/fs.h>
#include <platform/process.h>

namespace kdura {

namespace {

// Whether "/" should have disks that could not be found (a block-backed root
// whose parents /sys did not show): then nothing is known to be off them.
bool root_disks_unknown() {
    const auto mounts = platform::fs::read_mountinfo();
    const platform::fs::mount_entry* root = platform::fs::mount_of(mounts, "/");
    return !root || root->source.rfind("/dev/", 0) == 0;
}

bool on_system_disks(const std::string& path) {
    const std::vector<std::string>& disks = platform::root_disks();
    if (disks.empty()) return root_disks_unknown();
    return platform::is_on_disks(path, disks);
}

}  // namespace

// The newest class there is: every system this runs on is newer than the table.
std::uint32_t windows_version_class() {
    return version_newer;
}

std::int32_t token_elevation() {
    if (platform::process::effective_uid() == 0) return elevation_full;
    return platform::process::can_elevate() ? elevation_limited : elevation_default;
}

std::int32_t token_elevation_cached() {
    static const std::int32_t state = token_elevation();
    return state;
}

corvo::wstring system_drive() {
    static const corvo::wstring text = [] {
        corvo::wstring joined;
        for (const auto& disk : platform::root_disks()) {
            if (!joined.empty()) joined.push_back(u',');
            joined += corvo::to_wide_default(disk);
        }
        return joined;
    }();
    return text;
}

bool is_on_system_drive(corvo::wstring path) {
    // The NUL that ends an entry of a path list is no part of the name.
    while (!path.empty() && path.back() == u'\0') path.pop_back();
    if (path.empty()) return false;
    // Names are never trimmed here ("/dev/sda " is another name), but a caller
    // may hand text with blanks around a path: either form on the system
    // disks counts, so that the check never lets one of them through.
    std::vector<corvo::wstring> forms{path};
    const corvo::wstring trimmed = corvo::trimmed_w(path);
    if (!trimmed.empty() && trimmed != path) forms.push_back(trimmed);
    for (const auto& form : forms) {
        const std::string native = corvo::to_narrow_default(form);
        // A path that the file-name codec cannot turn into bytes names no file.
        if (native.empty()) continue;
        if (on_system_disks(native)) return true;
        // A device is often named by a link (/dev/disk/by-id/..., /dev/mapper/...),
        // which a drive wipe opens through: its target counts too.
        const std::string target = platform::fs::real_path(native);
        if (!target.empty() && target != native && on_system_disks(target)) return true;
    }
    return false;
}

}  // namespace kdura

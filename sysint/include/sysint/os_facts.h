#pragma once
// What the programs need to know about the machine: the version class, how
// elevated the process is, and whether a path or device lies on the disks
// that hold the root file system.
#include <cstdint>

#include <kdbase/wstring.h>

namespace kdura {

enum windows_version : std::uint32_t {
    version_old = 0x10000,
    version_5 = 0x10001,
    version_6_0_server = 0x10002,
    version_6_0_workstation = 0x10003,
    version_6_1_server = 0x10004,
    version_6_1_workstation = 0x10005,
    version_newer = 0x1FFFF,
};

enum elevation_state : std::int32_t {
    elevation_default = 0,  // cannot elevate
    elevation_limited = 1,  // can elevate through pkexec
    elevation_full = 2,     // effective uid 0
};

std::uint32_t windows_version_class();
std::int32_t token_elevation();
std::int32_t token_elevation_cached();

// The disks that hold "/", as their kernel names joined by ","; computed once.
corvo::wstring system_drive();
// True for a path whose file system lives on those disks, and for a block
// device node of them (the whole disk or a partition), by device identity.
bool is_on_system_drive(corvo::wstring path);

}  // namespace kdura

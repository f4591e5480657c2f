#pragma once
// Path text and the small file-system operations built on it. "/" is the only
// separator: a backslash is an ordinary character of a name, and names are
// never trimmed. Wide paths reach the system through the lossless file-name
// codec; narrow paths are the native bytes. No operation follows a symbolic
// link: a link is a file of its own, and only the link itself is changed.
#include <cstdint>
#include <string>

#include <kdbase/wstring.h>

namespace corvo {

// get_path_kind results.
inline constexpr int path_missing = 0;
inline constexpr int path_file = 1;  // anything that exists and is not a directory (links included)
inline constexpr int path_directory = 2;

// file_flags bits. Read-only is "no write bit in the mode"; hidden is a name
// that starts with a dot (reported only); archive does not exist here.
inline constexpr int file_read_only = 1;
inline constexpr int file_archive = 2;
inline constexpr int file_hidden = 4;

struct path_stat {
    int kind = path_missing;
    std::uint64_t size = 0;         // regular files only; 0 otherwise
    std::int64_t modified = -1;     // seconds since 1970 (files); -1 when not available
    bool is_reparse_point = false;  // a symbolic link or a mount point
    int flags = 0;
};

struct volume_info {
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t free_bytes = 0;  // available to the caller
    std::uint32_t serial_number = 0;
    std::uint32_t max_component_length = 0;
    wstring root_path;  // the mount point, with its trailing separator
    wstring file_system_name;
};

// Path text (pure).
char path_separator(const std::string& path);  // always '/'
char16_t path_separator_w(const wstring& path);
std::string with_trailing_separator(const std::string& path);  // empty stays empty
wstring with_trailing_separator_w(const wstring& path);
wstring without_trailing_separator_w(const wstring& path);  // one trailing "/" removed
bool is_absolute(const wstring& path);                      // begins with "/"
// Every run of c becomes a single c.
wstring collapse_separators(const wstring& path, char16_t c);
// There is no long-path form: the path unchanged.
wstring long_path(const wstring& path);
// Runs of "/" collapsed; nothing else changes.
wstring native_path(const wstring& path);

// folder (up to and including the last "/"), name and, with with_extension,
// extension (from the name's last dot, the dot included).
void split_path(const std::string& path, bool with_extension, std::string& folder, std::string& name,
                std::string& extension);
void split_path_w(const wstring& path, bool with_extension, wstring& folder, wstring& name, wstring& extension);
void split_path_ext_w(const wstring& path, wstring& folder, wstring& base_name, wstring& extension);
void split_dir_and_name_w(const wstring& path, wstring& folder, wstring& name);
std::string dir_name(const std::string& path);
wstring dir_name_w(const wstring& path);
wstring file_name_w(const wstring& path, bool with_extension = true);

// Narrow paths are file-system bytes: these are the file-name codec; a path
// that cannot be converted (a NUL, a lone surrogate) gives an empty result.
wstring to_wide_default(const std::string& path);
std::string to_narrow_default(const wstring& path);

// File-system operations; failures are reported by the result, never thrown.
int get_path_kind(const wstring& path);
bool is_file(const wstring& path);
bool is_directory(const wstring& path);
int get_path_kind_narrow(const std::string& path);
bool is_file_narrow(const std::string& path);
bool is_directory_narrow(const std::string& path);

// Sets or clears read-only (the write bits); archive and hidden are ignored.
// True without writing when nothing changes. A link's target is never touched.
bool set_file_flags(const wstring& path, int flags);
int stat_path(const wstring& path, path_stat& record);
// False leaves the record untouched.
bool get_volume_info(const wstring& path, volume_info& record);
// Renames within one file system, then syncs the folders. Without replace an
// existing target makes it fail and stays intact.
bool move_file(const wstring& from, const wstring& to, bool replace);
// One level; an existing path gives false.
bool create_directory(const wstring& path);
// An empty folder or any other entry (a link itself, never its target).
bool remove_path(const wstring& path);

}  // namespace corvo

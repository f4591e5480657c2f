/*
 * Path helpers for '/'-separated paths, and the file-system queries built on them. The string
 * functions split, join and normalise separators without touching the disk. Every query and change
 * goes through native_bytes, which collapses repeated separators, converts the wide path to
 * file-name bytes and drops one trailing separator before calling platform::fs. Conversions the
 * charset rejects give empty strings rather than exceptions, so a query on an unconvertible path
 * works on an empty path.
 */
#include <corvo/path.h>

#include <stdexcept>

#include <corvo/charset.h>
#include <platform/fs.h>

namespace corvo {

namespace {

namespace pfs = platform::fs;

constexpr char16_t slash = u'/';

// The path as the system gets it. A trailing "/" would make the kernel resolve
// a link to a folder, so "link/" is looked at as the link itself.
std::string native_bytes(const wstring& path) {
    // Collapsing first leaves at most one trailing separator, so one pop is enough: "a//" becomes
    // "a". The root "/" stays, being one byte long.
    std::string bytes = to_narrow_default(native_path(path));
    if (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
    return bytes;
}

// Any kind other than missing or directory counts as a file, symlinks included.
int kind_of(const pfs::node_status& st) {
    if (st.kind == pfs::node_kind::missing) return path_missing;
    return st.kind == pfs::node_kind::directory ? path_directory : path_file;
}

// The folder keeps its trailing separator and the extension its dot, which is searched for only in
// the last component. "a/b/c.tar.gz" gives "a/b/", "c.tar" and ".gz"; "a.d/f" has no extension;
// ".rc" gives an empty name with ".rc" as extension.
template <typename String>
void split(const String& path, bool with_extension, String& folder, String& name, String& extension) {
    folder.clear();
    name.clear();
    extension.clear();
    const auto cut = path.rfind(typename String::value_type('/'));
    if (cut == String::npos) {
        name = path;
    } else {
        folder = path.substr(0, cut + 1);
        name = path.substr(cut + 1);
    }
    if (!with_extension) return;
    const auto dot = name.rfind(typename String::value_type('.'));
    if (dot == String::npos) return;
    extension = name.substr(dot);
    name.erase(dot);
}

}  // namespace

// Always '/', whatever the path.
char path_separator(const std::string&) {
    return '/';
}

char16_t path_separator_w(const wstring&) {
    return slash;
}

// An empty path stays empty rather than becoming the root.
std::string with_trailing_separator(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

wstring with_trailing_separator_w(const wstring& path) {
    if (path.empty() || path.back() == slash) return path;
    return path + slash;
}

wstring without_trailing_separator_w(const wstring& path) {
    // The root keeps its only separator: an empty path would name nothing.
    if (path.size() < 2 || path.back() != slash) return path;
    return path.substr(0, path.size() - 1);
}

bool is_absolute(const wstring& path) {
    return !path.empty() && path.front() == slash;
}

// Each run of c shrinks to one: "a///b" becomes "a/b", and a leading "//" becomes "/".
wstring collapse_separators(const wstring& path, char16_t c) {
    if (path.size() <= 1) return path;
    wstring out;
    out.reserve(path.size());
    for (char16_t u : path) {
        if (u == c && !out.empty() && out.back() == c) continue;
        out.push_back(u);
    }
    return out;
}

// Identity: the path comes back unchanged.
wstring long_path(const wstring& path) {
    return path;
}

// Only separators are normalised; no "." or ".." is resolved.
wstring native_path(const wstring& path) {
    return collapse_separators(path, slash);
}

void split_path(const std::string& path, bool with_extension, std::string& folder, std::string& name,
                std::string& extension) {
    split(path, with_extension, folder, name, extension);
}

void split_path_w(const wstring& path, bool with_extension, wstring& folder, wstring& name, wstring& extension) {
    split(path, with_extension, folder, name, extension);
}

void split_path_ext_w(const wstring& path, wstring& folder, wstring& base_name, wstring& extension) {
    split_path_w(path, true, folder, base_name, extension);
}

void split_dir_and_name_w(const wstring& path, wstring& folder, wstring& name) {
    wstring extension;
    split_path_w(path, false, folder, name, extension);
}

std::string dir_name(const std::string& path) {
    std::string folder, name, extension;
    split_path(path, false, folder, name, extension);
    return folder;
}

wstring dir_name_w(const wstring& path) {
    wstring folder, name;
    split_dir_and_name_w(path, folder, name);
    return folder;
}

wstring file_name_w(const wstring& path, bool with_extension) {
    wstring folder, name, extension;
    // with_extension keeps the extension on the name: no split needed.
    split_path_w(path, !with_extension, folder, name, extension);
    return name;
}

// Only the charset's invalid_argument is caught and gives an empty path; other exceptions pass
// through.
wstring to_wide_default(const std::string& path) {
    try {
        return file_name_to_wide(path);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::string to_narrow_default(const wstring& path) {
    try {
        return file_name_to_bytes(path);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

// Through the wide form, so that a narrow path is looked at exactly as the
// same wide one (a trailing "/" must not resolve a link here either).
int get_path_kind_narrow(const std::string& path) {
    return get_path_kind(to_wide_default(path));
}

bool is_file_narrow(const std::string& path) {
    return get_path_kind_narrow(path) == path_file;
}

bool is_directory_narrow(const std::string& path) {
    return get_path_kind_narrow(path) == path_directory;
}

// Any failing status call, not only a missing node, reports path_missing.
int get_path_kind(const wstring& path) {
    pfs::node_status st;
    return pfs::status(native_bytes(path), st) == 0 ? kind_of(st) : path_missing;
}

bool is_file(const wstring& path) {
    return get_path_kind(path) == path_file;
}

bool is_directory(const wstring& path) {
    return get_path_kind(path) == path_directory;
}

// Only the file_read_only bit is used: set makes the file read-only, clear makes it writable. True
// when the platform call returns 0.
bool set_file_flags(const wstring& path, int flags) {
    return pfs::set_read_only(native_bytes(path), (flags & file_read_only) != 0) == 0;
}

int stat_path(const wstring& path, path_stat& record) {
    // Cleared first, so a failed look leaves a default record.
    record = path_stat{};
    const std::string native = native_bytes(path);
    pfs::node_status st;
    if (pfs::status(native, st) != 0) return path_missing;
    record.kind = kind_of(st);
    // A reparse point here is a symbolic link or the root of a mount.
    record.is_reparse_point = st.kind == pfs::node_kind::symlink || st.mount_root;
    // Read-only when no write bit is set for owner, group or others; a link's own mode is not
    // judged.
    if (st.kind != pfs::node_kind::symlink && (st.mode & 0222) == 0) record.flags |= file_read_only;
    std::string bytes = native;
    while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
    // Last component after any trailing separators; the root gives an empty name.
    const std::string name = bytes.substr(bytes.rfind('/') == std::string::npos ? 0 : bytes.rfind('/') + 1);
    // ".x" is hidden; "." and ".." are not.
    if (name.size() > 1 && name[0] == '.' && name != "..") record.flags |= file_hidden;
    if (record.kind == path_file) {
        // Known from the look itself: the file is never opened (a FIFO would block).
        if (st.kind == pfs::node_kind::regular) record.size = st.size;
        record.modified = st.mtime_s;
    }
    return record.kind;
}

bool get_volume_info(const wstring& path, volume_info& record) {
    pfs::volume_facts facts;
    if (pfs::volume(native_bytes(path), facts) != 0) return false;
    record.total_bytes = facts.total_bytes;
    record.free_bytes = facts.free_bytes;
    // Clamped to 0 should the free count exceed the total.
    record.used_bytes = facts.total_bytes >= facts.free_bytes ? facts.total_bytes - facts.free_bytes : 0;
    record.serial_number = facts.serial;
    record.max_component_length = facts.max_name;
    // The mount point gets a trailing separator, as in "/home/".
    record.root_path = with_trailing_separator_w(to_wide_default(facts.mount_point));
    record.file_system_name = to_wide_default(facts.fs_type);
    return true;
}

bool move_file(const wstring& from, const wstring& to, bool replace) {
    return pfs::move(native_bytes(from), native_bytes(to), replace) == 0;
}

bool create_directory(const wstring& path) {
    // Mode 0777 is requested; true when the call returns 0.
    return pfs::make_directory(native_bytes(path), 0777) == 0;
}

bool remove_path(const wstring& path) {
    return pfs::remove(native_bytes(path)) == 0;
}

}  // namespace corvo

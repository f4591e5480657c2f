#pragma once
// File contents, listings and physical extents for tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kdtest {

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);

// Creates or truncates path and writes everything (mode 0644), optionally
// with fsync; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool sync = false);
void write_text(const std::string& path, const std::string& text);

// Puts another file under path: made beside it first and moved over it, so
// that it never reuses the old file's inode.
void replace_file(const std::string& path, const std::string& text);

// size bytes of a recognisable marker text, repeated.
std::vector<std::uint8_t> marker_bytes(std::size_t size, const std::string& marker);
bool contains(const std::vector<std::uint8_t>& haystack, const std::string& needle);

// Whether anything, a dangling link included, stands at path.
bool exists_nofollow(const std::string& path);
// The permission bits (07777) of path itself, not of a link's target;
// ~0u when it cannot be read.
unsigned mode_of(const std::string& path);

// A chain of depth folders named name below root (root/name/name/...),
// made relative to descriptors so that its paths may be longer than PATH_MAX,
// with a file of file_size bytes named file_name in every folder whose
// depth (from 1) is a multiple of file_every (0: no files). Throws
// std::runtime_error on failure.
void make_folder_chain(const std::string& root, int depth, const std::string& name, int file_every,
                       const std::string& file_name = "f", std::size_t file_size = 16);

// Removes root and everything below it, however deep, through descriptors;
// links are removed, never followed. False when anything stayed.
bool remove_tree(const std::string& root);

// The names in a folder (one level), and every entry below a folder as a full
// path; links are not followed.
std::vector<std::string> list_names(const std::string& folder);
std::vector<std::string> list_tree(const std::string& root);

struct extent {
    std::uint64_t logical;
    std::uint64_t physical;
    std::uint64_t length;
    bool operator==(const extent&) const = default;
};
// The file's extents on the device; false when the file system has no FIEMAP.
bool physical_extents(const std::string& path, std::vector<extent>& out);

}  // namespace kdtest

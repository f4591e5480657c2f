#pragma once
// The small files of the settings and registry stores, read and replaced as a
// whole. Nothing here follows a link in the last component of a path or waits
// on a FIFO. Results are 0 or -errno.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::store_file {

// Reads the regular file at path whole. A link gives -ELOOP, anything else
// that is not a regular file (a FIFO, a device, a folder) -EINVAL, a file
// larger than max_size -EFBIG, a missing one -ENOENT.
int read(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& out);

// Replaces the file at path as a whole, so that a crash, a full disk or a
// reader elsewhere never sees a part of it: the data goes to a temporary file
// beside it ("." + name + ".save-" + six letters or digits), is synced,
// renamed over path, and the folder is synced. The temporary files that
// killed saves of the same file left behind are removed first; a save in
// progress in another process holds a lock on its own and keeps it.
// mode: the new file's permission bits; with keep_existing an existing
// regular file keeps its own, and anything else in its place is never
// replaced (-EEXIST).
int replace(const std::string& path, const void* data, std::size_t size, mode_t mode, bool keep_existing);

// Removes what killed saves of path left behind; removed (optional) receives
// how many files went.
int remove_stale_temporaries(const std::string& path, int* removed = nullptr);

// Whether name is the form of a temporary file of a save of the file named
// target (both without their folder).
bool is_temporary_name(const std::string& name, const std::string& target);

}  // namespace platform::store_file

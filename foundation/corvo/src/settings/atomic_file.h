#pragma once
// Saving a file so that a crash, a full disk or a reader in another process
// never sees a part of it: the data goes to a temporary file in the same
// folder, is synced, and only then renamed over the file. What earlier saves
// of the file left when they were killed goes first.
#include <functional>

#include <corvo/stream.h>
#include <kdbase/wstring.h>

namespace corvo::detail {

// new_file_mode: the permission bits of a file that does not exist yet (an
// existing file keeps its own). write fills the data in memory first and
// returns false to abandon the save. 0, or the error number (EINVAL when
// write abandoned it, or when the path cannot be named on the file system).
int write_file_atomically(const wstring& path, unsigned new_file_mode,
                           const std::function<bool(seekable_stream&)>& write);

}  // namespace corvo::detail

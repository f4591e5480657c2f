#include "atomic_file.h"

#include <corvo/memory_stream.h>
#include <corvo/path.h>

#include <platform/store_file.h>

#include <exception>
#include <string>

namespace corvo::detail {

bool write_file_atomically(const wstring& path, unsigned new_file_mode,
                           const std::function<bool(seekable_stream&)>& write) {
    const std::string target = to_narrow_default(path);
    if (target.empty()) return false;
    memory_stream data;
    try {
        if (!write(data)) return false;
    } catch (const std::exception&) {
        return false;
    }
    const std::uint8_t* bytes = data.size() > 0 ? data.data_at(0) : nullptr;
    return platform::store_file::replace(target, bytes, static_cast<std::size_t>(data.size()),
                                         static_cast<mode_t>(new_file_mode & 07777), true) == 0;
}

}  // namespace corvo::detail

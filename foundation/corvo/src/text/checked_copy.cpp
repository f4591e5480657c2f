#include <corvo/checked_copy.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace corvo {

void* checked_copy(void* dest, std::size_t capacity, const void* src, std::size_t n) {
    if (dest == nullptr) throw std::invalid_argument("invalid pointer");
    if (src == nullptr && n > 0) throw std::invalid_argument("invalid pointer");
    if (n > capacity) throw std::overflow_error("size error");
    if (n > 0 && dest != src) std::memcpy(dest, src, n);
    return dest;
}

namespace {

std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
        table[i] = c;
    }
    return table;
}

}  // namespace

std::uint32_t crc32_update(const void* data, std::size_t length, bool finish, std::uint32_t crc) {
    if (data == nullptr && length > 0) throw std::invalid_argument("invalid pointer");
    if (length > 0) {
        // Built once behind the static's guard, so concurrent first calls are safe.
        static const std::array<std::uint32_t, 256> table = make_crc_table();
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    }
    return finish ? ~crc : crc;
}

std::uint32_t pack_version(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    if (major > 1023 || minor > 2047 || patch > 2047) throw std::range_error("version too large");
    return major << 22 | minor << 11 | patch;
}

}  // namespace corvo

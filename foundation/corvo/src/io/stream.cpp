/*
 * Shared logic of the byte-stream classes: fixed-size values, length-prefixed strings,
 * stream-to-stream copies and a CRC, all built on the virtual read, write, remaining and format
 * accessors that concrete streams supply. Values move as raw host bytes and are reversed when the
 * byte order is big. A stored string is a 4-byte count of payload bytes in the stream's byte
 * order, followed by the payload; readers check that count before allocating. seekable_stream adds
 * remaining, is_empty and crc32 on top of size and position.
 */
#include <corvo/stream.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <corvo/charset.h>
#include <corvo/checked_copy.h>

namespace corvo {

namespace {

// Buffer size for copy_from and crc32: 64 KiB per round.
constexpr std::size_t chunk_size = 65536;

template <typename T>
void reverse_bytes(T& value) {
    auto* p = reinterpret_cast<unsigned char*>(&value);
    std::reverse(p, p + sizeof(T));
}

// newline_default counts as CRLF when formats are compared.
int normal_newline(int mode) {
    return mode == newline_default ? newline_crlf : mode;
}

}  // namespace

stream::~stream() = default;

void stream::copy_format(const stream& other) {
    set_byte_order(other.byte_order());
    set_newline_mode(other.newline_mode());
    set_text_encoding(other.text_encoding());
    set_code_page(other.code_page());
}

// UTF-8 ignores byte order and code page; a code page compares its number; raw, UTF-16 and UTF-32
// compare only whether each side is big-endian. Any other encoding never matches, even itself.
bool stream::same_format(const stream& other) const {
    if (normal_newline(newline_mode()) != normal_newline(other.newline_mode())) return false;
    const int a = text_encoding(), b = other.text_encoding();
    if (a != b) return false;
    if (a == encoding_utf8) return true;
    if (a == encoding_code_page) return code_page() == other.code_page();
    if (a == encoding_raw || a == encoding_utf16 || a == encoding_utf32)
        return (byte_order() == byte_order_big) == (other.byte_order() == byte_order_big);
    return false;
}

bool stream::is_open() const {
    return can_read() || can_write();
}

// Base answer; seekable_stream overrides it with true.
bool stream::is_seekable() const {
    return false;
}

// The swap runs whatever read returned, so callers must check the count against sizeof(T) before
// using the value.
template <typename T>
std::size_t stream::read_value(T& value) {
    const std::size_t n = read(&value, sizeof(T));
    if (byte_order() == byte_order_big) reverse_bytes(value);
    return n;
}

// Taken by value: the swap touches a copy, not the caller's variable.
template <typename T>
std::size_t stream::write_value(T value) {
    if (byte_order() == byte_order_big) reverse_bytes(value);
    return write(&value, sizeof(T));
}

// One byte, so the swap has nothing to reverse.
std::size_t stream::read_u8(std::uint8_t& v) {
    return read_value(v);
}
std::size_t stream::read_i8(std::int8_t& v) {
    return read_value(v);
}
std::size_t stream::read_u16(std::uint16_t& v) {
    return read_value(v);
}
std::size_t stream::read_i16(std::int16_t& v) {
    return read_value(v);
}
std::size_t stream::read_u32(std::uint32_t& v) {
    return read_value(v);
}
std::size_t stream::read_i32(std::int32_t& v) {
    return read_value(v);
}
std::size_t stream::read_u64(std::uint64_t& v) {
    return read_value(v);
}
std::size_t stream::read_i64(std::int64_t& v) {
    return read_value(v);
}
std::size_t stream::read_float(float& v) {
    return read_value(v);
}
std::size_t stream::read_double(double& v) {
    return read_value(v);
}

std::size_t stream::write_u8(std::uint8_t v) {
    return write_value(v);
}
std::size_t stream::write_i8(std::int8_t v) {
    return write_value(v);
}
std::size_t stream::write_u16(std::uint16_t v) {
    return write_value(v);
}
std::size_t stream::write_i16(std::int16_t v) {
    return write_value(v);
}
std::size_t stream::write_u32(std::uint32_t v) {
    return write_value(v);
}
std::size_t stream::write_i32(std::int32_t v) {
    return write_value(v);
}
std::size_t stream::write_u64(std::uint64_t v) {
    return write_value(v);
}
std::size_t stream::write_i64(std::int64_t v) {
    return write_value(v);
}
std::size_t stream::write_float(float v) {
    return write_value(v);
}
std::size_t stream::write_double(double v) {
    return write_value(v);
}

namespace {

// Reads the count of a stored string and checks it against the limit and
// against what the stream still holds. A string that cannot be complete is a
// failed read, never a shorter string.
template <typename Read>
std::size_t read_counted(stream& s, std::size_t limit, bool wide, std::uint32_t& count, Read&& read_count) {
    // With fewer than 4 bytes left, it returns 0 without consuming anything.
    if (s.remaining() < 4) return 0;
    const std::size_t got = read_count(count);
    // A short read of the count is passed up as is, unchecked.
    if (got != 4) return got;
    // Wide payloads are UTF-16 bytes, so an odd count cannot be complete. Example: count 10 with 6
    // bytes left throws.
    if (count > limit || (wide && count % 2 != 0) || static_cast<std::int64_t>(count) > s.remaining())
        throw std::length_error("invalid size");
    return 4;
}

}  // namespace

std::size_t stream::read_wstring(wstring& text, std::size_t limit) {
    text.clear();
    std::uint32_t count = 0;
    const std::size_t head = read_counted(*this, limit, true, count, [this](std::uint32_t& c) { return read_u32(c); });
    // Count 0 is an empty string, with 4 bytes consumed.
    if (head != 4 || count == 0) return head;
    std::vector<unsigned char> bytes(count);
    const std::size_t got = read(bytes.data(), count);
    if (got != count) throw std::length_error("invalid size");
    // count is in bytes: 6 bytes hold 3 UTF-16 units.
    text = utf16_bytes_to_wide(bytes.data(), count);
    // Bytes consumed: the 4-byte count plus the payload.
    return 4 + got;
}

std::size_t stream::read_string(std::string& text, std::size_t limit) {
    text.clear();
    std::uint32_t count = 0;
    const std::size_t head = read_counted(*this, limit, false, count, [this](std::uint32_t& c) { return read_u32(c); });
    if (head != 4 || count == 0) return head;
    std::string bytes(count, '\0');
    const std::size_t got = read(bytes.data(), count);
    if (got != count) throw std::length_error("invalid size");
    text = std::move(bytes);
    return 4 + got;
}

std::size_t stream::write_wstring(const wstring& text) {
    // The bound is on characters; the stored count is in bytes, two per UTF-16 unit.
    if (text.size() > 0x7FFFFFFF) throw std::length_error("invalid size");
    const std::vector<std::uint16_t> units = wide_to_utf16_units(text, u'\uFFFD');
    // The payload is little-endian whatever the byte order; only the count follows it.
    std::vector<unsigned char> block(4 + units.size() * 2);
    // Example: "hi" is 2 units, so count 4 and a block of 8 bytes.
    std::uint32_t count = static_cast<std::uint32_t>(units.size() * 2);
    if (byte_order() == byte_order_big) reverse_bytes(count);
    // Header and payload share one block, so a single write puts both.
    checked_copy(block.data(), block.size(), &count, 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first.
        block[4 + 2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        block[5 + 2 * i] = static_cast<unsigned char>(units[i] >> 8);
    }
    return write(block.data(), block.size());
}

std::size_t stream::write_string(const std::string& text) {
    // The byte count must fit the 32-bit header.
    if (text.size() > 0xFFFFFFFFu) throw std::length_error("invalid size");
    std::vector<unsigned char> block(4 + text.size());
    std::uint32_t count = static_cast<std::uint32_t>(text.size());
    if (byte_order() == byte_order_big) reverse_bytes(count);
    checked_copy(block.data(), block.size(), &count, 4);
    checked_copy(block.data() + 4, block.size() - 4, text.data(), text.size());
    return write(block.data(), block.size());
}

// Negative n copies everything the source has left.
std::uint64_t stream::copy_from(stream& source, std::int64_t n) {
    if (n < 0) n = source.remaining();
    std::vector<unsigned char> buffer(chunk_size);
    std::uint64_t copied = 0;
    for (;;) {
        // Saturates at 0 once copied reaches n.
        const std::uint64_t left = static_cast<std::uint64_t>(n) - std::min<std::uint64_t>(copied, n);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size));
        const std::size_t got = source.read(buffer.data(), chunk);
        const std::size_t written = write(buffer.data(), got);
        copied += written;
        // A round ends the loop unless it wrote a full chunk. n = 100000 copies 65536, then 34464,
        // and stops; a short read or write stops it too, and an exact multiple of the chunk ends
        // with one empty round.
        if (written != chunk_size) break;
    }
    return copied;
}

std::uint64_t stream::copy_to(stream& target, std::int64_t n) {
    // The work is done by the target's copy_from.
    return target.copy_from(*this, n);
}

// ---- seekable_stream

bool seekable_stream::is_seekable() const {
    return true;
}

// A position past the end gives 0, never a negative count.
std::int64_t seekable_stream::remaining() const {
    const std::uint64_t s = size(), p = position();
    return p >= s ? 0 : static_cast<std::int64_t>(s - p);
}

// A closed stream is never empty.
bool seekable_stream::is_empty() const {
    return is_open() && remaining() == 0;
}

// CRC-32 of the next n bytes (negative: up to the end), read from the current position, which
// moves past them.
std::uint32_t seekable_stream::crc32(std::int64_t n) {
    if (n < 0) n = remaining();
    std::vector<unsigned char> buffer(chunk_size);
    // Start value 0xFFFFFFFF; the final crc32_update call with true finishes it.
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t done = 0;
    for (;;) {
        const std::uint64_t left = static_cast<std::uint64_t>(n) - std::min<std::uint64_t>(done, n);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size));
        // With nothing left to take, no read is made: n = 0 yields the CRC of no bytes.
        const std::size_t got = chunk == 0 ? 0 : read(buffer.data(), chunk);
        crc = crc32_update(buffer.data(), got, false, crc);
        done += got;
        // Ends on the first round that reads less than a full chunk, whether n has run out or the
        // stream has ended.
        if (got < chunk_size) break;
    }
    return crc32_update(nullptr, 0, true, crc);
}

}  // namespace corvo

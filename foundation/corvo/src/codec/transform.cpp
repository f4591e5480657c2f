#include <corvo/transform.h>

#include <corvo/base64.h>
#include <corvo/memory_stream.h>

#include <stdexcept>

namespace corvo {

namespace {

// Runs the encoding into a memory stream and returns its bytes (checked
// against the caller's size limit before anything is copied out).
std::uint64_t encode_to_memory(transform& t, stream& in, std::int64_t count, memory_stream& out, std::uint64_t limit) {
    const std::uint64_t n = t.encode(in, out, count);
    if (n >= limit) throw std::length_error("size error");
    out.rewind();
    return n;
}

}  // namespace

std::uint64_t transform::apply_to_string(transform& t, const std::string& text, stream& out) {
    if (text.empty()) return 0;
    memory_stream in(text.data(), text.size());
    return t.decode(in, out, static_cast<std::int64_t>(text.size()));
}

std::uint64_t transform::apply_to_wide(base64_transform& t, const wstring& text, stream& out) {
    if (text.empty()) return 0;
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            bytes.push_back(static_cast<char>(unit));
        } else if (t.strictness() != 0) {
            throw std::runtime_error("parse error");
        }
    }
    memory_stream in(bytes.data(), bytes.size());
    return t.decode(in, out, static_cast<std::int64_t>(bytes.size()));
}

std::uint32_t transform::encode_to_buffer(transform& t, stream& in, std::string& text, std::int64_t count) {
    text.clear();
    memory_stream encoded;
    const std::uint64_t n = encode_to_memory(t, in, count, encoded, 0xFFFFFFFEULL);
    if (n == 0) return 0;
    std::string result(static_cast<std::size_t>(n), '\0');
    const std::size_t got = encoded.read(result.data(), result.size());
    result.resize(got);
    text.swap(result);
    return static_cast<std::uint32_t>(got);
}

std::uint32_t transform::encode_to_string(transform& t, stream& in, wstring& text, std::int64_t count) {
    text.clear();
    memory_stream encoded;
    const std::uint64_t n = encode_to_memory(t, in, count, encoded, 0x7FFFFFFEULL);
    if (n == 0) return 0;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    const std::size_t got = encoded.read(bytes.data(), bytes.size());
    wstring result;
    result.reserve(got);
    for (std::size_t i = 0; i < got; ++i) result.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
    text.swap(result);
    return static_cast<std::uint32_t>(got);
}

}  // namespace corvo

#pragma once
// Transforms turn the bytes of one stream into another stream and back.
#include <kdbase/wstring.h>

#include <cstdint>
#include <string>

namespace corvo {

class stream;
class base64_transform;

class transform {
public:
    virtual ~transform() = default;

    // Reads at most count bytes (negative: until the input ends) from the
    // input's position and writes their encoded form; returns bytes written.
    virtual std::uint64_t encode(stream& in, stream& out, std::int64_t count) = 0;
    // Reads at most count characters of encoded text (negative: to the end)
    // and writes the decoded bytes; returns bytes written.
    virtual std::uint64_t decode(stream& in, stream& out, std::int64_t count) = 0;

    // Decodes a narrow text into the output stream.
    static std::uint64_t apply_to_string(transform& t, const std::string& text, stream& out);
    // Decodes a wide text: units below 0x80 are the characters; any other unit
    // throws std::runtime_error "parse error" unless the strictness is 0, which
    // drops it.
    static std::uint64_t apply_to_wide(base64_transform& t, const wstring& text, stream& out);
    // Encodes count bytes of the input into the text (cleared first); returns
    // its length. Throws std::length_error "size error" for results too large.
    static std::uint32_t encode_to_buffer(transform& t, stream& in, std::string& text, std::int64_t count);
    // The same into a wide text, one unit per encoded byte.
    static std::uint32_t encode_to_string(transform& t, stream& in, wstring& text, std::int64_t count);

protected:
    transform() = default;
    transform(const transform&) = default;
    transform& operator=(const transform&) = default;
};

}  // namespace corvo

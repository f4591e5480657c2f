/*
 * Base64 encoding and decoding between two streams, in the standard alphabet or, for variant 1,
 * the URL-safe one. encode reads up to three bytes at a time into the member group_ and writes
 * four characters, padding with "=" only in the standard form and adding a newline once a line
 * reaches line_length_. decode gathers up to four 6-bit values per group, packs them into group_
 * through store_value and writes the bytes they complete; strictness_ decides whether characters
 * outside the alphabet are dropped or throw. Both stop at the first short read or short write.
 */
#include <corvo/base64.h>

#include <corvo/stream.h>

#include <cstring>
#include <stdexcept>

namespace corvo {

namespace {

const char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int ignored = -1;  // "=" (and, by the strictness, other characters)
constexpr int foreign = -2;  // outside the alphabet

// Gives the 6-bit value of an alphabet character, ignored for "=", and foreign for everything
// else, the other variant's two symbols included.
int value_of(unsigned char c, bool url_safe) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '=') return ignored;
    if (url_safe) {
        if (c == '-') return 62;
        if (c == '_') return 63;
    } else {
        if (c == '+') return 62;
        if (c == '/') return 63;
    }
    return foreign;
}

// Puts the index-th 6-bit value of a group into three bytes: value 0 fills the top six bits of
// byte 0, value 1 splits 2/4 over bytes 0 and 1, value 2 splits 4/2 over bytes 1 and 2, and value
// 3 fills the low six bits of byte 2. The group must be zeroed first, because later values are
// ORed in.
void store_value(unsigned char group[3], int index, unsigned v) {
    switch (index) {
        case 0:
            group[0] = static_cast<unsigned char>(v << 2);
            break;
        case 1:
            group[0] = static_cast<unsigned char>(group[0] | (v >> 4));
            group[1] = static_cast<unsigned char>(v << 4);
            break;
        case 2:
            group[1] = static_cast<unsigned char>(group[1] | (v >> 2));
            group[2] = static_cast<unsigned char>(v << 6);
            break;
        default:
            group[2] = static_cast<unsigned char>(group[2] | v);
            break;
    }
}

}  // namespace

base64_transform::base64_transform(int variant) : variant_(variant) {}

std::uint64_t base64_transform::encode(stream& in, stream& out, std::int64_t count) {
    const bool url_safe = variant_ == 1;
    const char* alphabet = url_safe ? url_alphabet : standard_alphabet;
    const bool breaks = !url_safe && line_length_ > 0;
    std::uint64_t result = 0;
    std::int64_t left = count;
    int on_line = 0;
    for (;;) {
        std::memset(group_, 0, sizeof group_);
        std::size_t ask = 3;
        // With a count, the last group asks only for what is left; a count of 0 writes nothing.
        if (left >= 0 && left < 3) ask = static_cast<std::size_t>(left);
        if (ask == 0) break;
        const std::size_t got = in.read(group_, ask);
        if (got == 0) break;
        if (left >= 0) left -= static_cast<std::int64_t>(got);

        const unsigned b0 = group_[0], b1 = group_[1], b2 = group_[2];
        // The zeroed group_ keeps missing bytes zero, and got + 1 characters carry the data: "Ma"
        // (0x4D 0x61) gives values 19, 22 and 4, "TWE", padded to "TWE=".
        const unsigned values[4] = {b0 >> 2, ((b0 << 4) | (b1 >> 4)) & 0x3F, ((b1 << 2) | (b2 >> 6)) & 0x3F, b2 & 0x3F};
        char chars[4];
        std::size_t n = got + 1;
        for (std::size_t k = 0; k < n; ++k) chars[k] = alphabet[values[k]];
        if (!url_safe)
            while (n < 4) chars[n++] = '=';
        const std::size_t written = out.write(chars, n);
        result += written;
        if (written != n) break;  // a short write ends the encoding

        // The length is checked only after whole groups, so a line may run up to three characters
        // past line_length_ before its newline.
        if (breaks) {
            on_line += static_cast<int>(written);
            if (on_line >= line_length_) {
                const char lf = '\n';
                const std::size_t w = out.write(&lf, 1);
                result += w;
                if (w != 1) break;
                on_line = 0;
            }
        }
        // A group shorter than three bytes means the input or the count ended.
        if (got != 3) break;
    }
    return result;
}

std::uint64_t base64_transform::decode(stream& in, stream& out, std::int64_t count) {
    const bool url_safe = variant_ == 1;
    std::uint64_t result = 0;
    std::int64_t allowed = count;  // characters still allowed; negative: no limit
    for (;;) {
        std::memset(group_, 0, sizeof group_);
        int target = 4;
        if (allowed >= 0) {
            if (allowed == 0) break;
            if (allowed < 4) target = static_cast<int>(allowed);
        }
        int stored = 0;
        while (stored < target) {
            unsigned char c = 0;
            if (in.read(&c, 1) != 1) break;  // the input ended
            if (allowed >= 0) --allowed;
            int v = value_of(c, url_safe);
            if (v == foreign) {
                const bool newline = c == '\r' || c == '\n';
                // Strictness 0 drops any foreign character, 1 drops only CR and LF, and any other
                // value throws.
                if (strictness_ != 0 && !(strictness_ == 1 && newline)) throw std::runtime_error("parse error");
                v = ignored;
            }
            if (v >= 0) {
                store_value(group_, stored++, static_cast<unsigned>(v));
            } else if (allowed >= 0 && allowed < target - stored) {
                // An ignored character still uses up the count.
                target = stored + static_cast<int>(allowed);
            }
        }
        // Two values give one byte, three give two and four give three; a lone value still yields
        // one byte from its six bits.
        const std::size_t bytes = stored == 0 ? 0 : (stored == 1 ? 1 : static_cast<std::size_t>(stored - 1));
        std::size_t written = 0;
        if (bytes > 0) written = out.write(group_, bytes);
        result += written;
        // Only a full group of four values written as 3 bytes goes on, so the end of the input, a
        // short write or a count that cut the group short ends decoding.
        if (target != 4 || written != 3) break;
    }
    return result;
}

}  // namespace corvo

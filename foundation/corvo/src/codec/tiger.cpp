#include <corvo/digest.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace corvo {

namespace {

using sbox_table = std::array<std::uint64_t, 4 * 256>;

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
        p[k] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

std::uint8_t byte_of(std::uint64_t v, int k) {
    return static_cast<std::uint8_t>(v >> (8 * k));
}

void round_step(const sbox_table& t, std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t x,
                std::uint64_t mul) {
    c ^= x;
    a -= t[byte_of(c, 0)] ^ t[256 + byte_of(c, 2)] ^ t[512 + byte_of(c, 4)] ^ t[768 + byte_of(c, 6)];
    b += t[768 + byte_of(c, 1)] ^ t[512 + byte_of(c, 3)] ^ t[256 + byte_of(c, 5)] ^ t[byte_of(c, 7)];
    b *= mul;
}

void pass(const sbox_table& t, std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, const std::uint64_t x[8],
          std::uint64_t mul) {
    round_step(t, a, b, c, x[0], mul);
    round_step(t, b, c, a, x[1], mul);
    round_step(t, c, a, b, x[2], mul);
    round_step(t, a, b, c, x[3], mul);
    round_step(t, b, c, a, x[4], mul);
    round_step(t, c, a, b, x[5], mul);
    round_step(t, a, b, c, x[6], mul);
    round_step(t, b, c, a, x[7], mul);
}

void key_schedule(std::uint64_t x[8]) {
    x[0] -= x[7] ^ 0xA5A5A5A5A5A5A5A5ULL;
    x[1] ^= x[0];
    x[2] += x[1];
    x[3] -= x[2] ^ ((~x[1]) << 19);
    x[4] ^= x[3];
    x[5] += x[4];
    x[6] -= x[5] ^ ((~x[4]) >> 23);
    x[7] ^= x[6];
    x[0] += x[7];
    x[1] -= x[0] ^ ((~x[7]) << 19);
    x[2] ^= x[1];
    x[3] += x[2];
    x[4] -= x[3] ^ ((~x[2]) >> 23);
    x[5] ^= x[4];
    x[6] += x[5];
    x[7] -= x[6] ^ 0x0123456789ABCDEFULL;
}

void compress(const sbox_table& t, const std::uint8_t block[64], std::uint64_t state[3]) {
    std::uint64_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = load_le64(block + 8 * i);
    std::uint64_t a = state[0], b = state[1], c = state[2];
    pass(t, a, b, c, x, 5);
    key_schedule(x);
    pass(t, c, a, b, x, 7);
    key_schedule(x);
    pass(t, b, c, a, x, 9);
    state[0] = a ^ state[0];
    state[1] = b - state[1];
    state[2] = c + state[2];
}

constexpr std::uint64_t initial_state[3] = {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0xF096A5B4C3B2E187ULL};

// The S-boxes are derived by the authors' published procedure: start from the
// identity in every byte column, then five passes of byte swaps driven by the
// compression function itself (running on the tables being built) over their
// 64-character text. Deriving them leaves no room for a mistyped constant.
sbox_table tiger_sboxes_init() {
    sbox_table t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::uint64_t b = i & 0xFF;
        std::uint64_t v = 0;
        for (int col = 0; col < 8; ++col) v |= b << (8 * col);
        t[i] = v;
    }
    static const char text[] = "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham";
    static_assert(sizeof text == 65);
    std::uint8_t block[64];
    std::memcpy(block, text, 64);
    std::uint64_t state[3] = {initial_state[0], initial_state[1], initial_state[2]};

    auto get = [&t](std::size_t entry, int col) { return byte_of(t[entry], col); };
    auto put = [&t](std::size_t entry, int col, std::uint8_t v) {
        const std::uint64_t mask = std::uint64_t{0xFF} << (8 * col);
        t[entry] = (t[entry] & ~mask) | (static_cast<std::uint64_t>(v) << (8 * col));
    };

    int abc = 2;
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t sb = 0; sb < 1024; sb += 256) {
                if (++abc == 3) {
                    abc = 0;
                    compress(t, block, state);
                }
                for (int col = 0; col < 8; ++col) {
                    const std::size_t other = sb + byte_of(state[abc], col);
                    const std::uint8_t tmp = get(sb + i, col);
                    put(sb + i, col, get(other, col));
                    put(other, col, tmp);
                }
            }
        }
    }
    return t;
}

const sbox_table& sboxes() {
    static const sbox_table table = tiger_sboxes_init();
    return table;
}

}  // namespace

tiger_hash::tiger_hash() {
    sboxes();
    reset();
}

void tiger_hash::reset() {
    byte_count_ = 0;
    buffered_ = 0;
    std::memcpy(state_, initial_state, sizeof state_);
    running_[0] = 0x24F0130C63AC9332ULL;
    running_[1] = 0x16166E76B1BB925FULL;
    running_[2] = 0xF373DE2D49584E7AULL;
}

std::uint32_t tiger_hash::size() {
    return 24;
}

std::uint32_t tiger_hash::update(const void* data, std::uint32_t length) {
    if (data == nullptr && length != 0) throw std::invalid_argument("invalid pointer");
    const auto& t = sboxes();
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::uint32_t left = length;
    byte_count_ += length;

    if (buffered_ > 0 && left > 0) {
        const std::uint32_t take = left < 64 - buffered_ ? left : 64 - buffered_;
        std::memcpy(block_ + buffered_, in, take);
        buffered_ += take;
        in += take;
        left -= take;
        if (buffered_ == 64) {
            compress(t, block_, state_);
            buffered_ = 0;
        }
    }
    if (left > 0) {
        // Whole blocks straight from the caller's data.
        while (left >= 64) {
            compress(t, in, state_);
            in += 64;
            left -= 64;
        }
        std::memcpy(block_, in, left);
        buffered_ = left;
    }
    refresh_digest();
    return length;
}

void tiger_hash::refresh_digest() {
    const auto& t = sboxes();
    std::uint64_t s[3] = {state_[0], state_[1], state_[2]};
    std::uint8_t tail[64] = {};
    std::memcpy(tail, block_, buffered_);
    std::uint32_t n = buffered_;
    tail[n++] = 0x01;
    while (n % 8 != 0) tail[n++] = 0;
    if (n > 56) {
        std::memset(tail + n, 0, 64 - n);
        compress(t, tail, s);
        std::memset(tail, 0, sizeof tail);
    }
    store_le64(tail + 56, byte_count_ * 8);
    compress(t, tail, s);
    std::memcpy(running_, s, sizeof running_);
}

std::uint32_t tiger_hash::digest(std::vector<std::uint8_t>& out) {
    out.resize(24);
    for (int i = 0; i < 3; ++i) store_le64(out.data() + 8 * i, running_[i]);
    return 24;
}

}  // namespace corvo

#include "patterns.h"

#include <vector>

namespace kdura {

namespace {

// Passes 5 to 31 (1-based) of the published 35-pass table, in order; the
// passes around them are random.
constexpr int gutmann_first_fixed = 4;
constexpr std::uint8_t gutmann_fixed[27][3] = {
    {0x55, 0x55, 0x55}, {0xAA, 0xAA, 0xAA}, {0x92, 0x49, 0x24}, {0x49, 0x24, 0x92}, {0x24, 0x92, 0x49},
    {0x00, 0x00, 0x00}, {0x11, 0x11, 0x11}, {0x22, 0x22, 0x22}, {0x33, 0x33, 0x33}, {0x44, 0x44, 0x44},
    {0x55, 0x55, 0x55}, {0x66, 0x66, 0x66}, {0x77, 0x77, 0x77}, {0x88, 0x88, 0x88}, {0x99, 0x99, 0x99},
    {0xAA, 0xAA, 0xAA}, {0xBB, 0xBB, 0xBB}, {0xCC, 0xCC, 0xCC}, {0xDD, 0xDD, 0xDD}, {0xEE, 0xEE, 0xEE},
    {0xFF, 0xFF, 0xFF}, {0x92, 0x49, 0x24}, {0x49, 0x24, 0x92}, {0x24, 0x92, 0x49}, {0x6D, 0xB6, 0xDB},
    {0xB6, 0xDB, 0x6D}, {0xDB, 0x6D, 0xB6},
};

pass_pattern simple(pattern_kind k) {
    pass_pattern p;
    p.kind = k;
    return p;
}

}  // namespace

bool pattern_of_pass(wipe_scheme scheme, int pass, pass_pattern& out) {
    if (pass < 0 || pass >= scheme_pass_count(scheme)) return false;
    using k = pattern_kind;
    switch (scheme) {
        case scheme_zero:
            out = simple(k::zero);
            break;
        case scheme_random:
            out = simple(k::random);
            break;
        case scheme_gost:
            out = simple(pass == 0 ? k::zero : k::random);
            break;
        case scheme_dod_e:
        case scheme_dod_d: {
            constexpr k order[] = {k::zero, k::ones, k::random, k::verify};
            out = simple(order[pass]);
            break;
        }
        case scheme_schneier:
            out = simple(pass == 0 ? k::ones : pass == 1 ? k::zero : k::random);
            break;
        case scheme_gutmann: {
            const int i = pass - gutmann_first_fixed;
            if (i < 0 || i >= 27) {
                out = simple(k::random);
                break;
            }
            const std::uint8_t* b = gutmann_fixed[i];
            if (b[0] == b[1] && b[1] == b[2] && (b[0] == 0x00 || b[0] == 0xFF)) {
                out = simple(b[0] == 0 ? k::zero : k::ones);
                break;
            }
            out = simple(k::fixed3);
            out.bytes[0] = b[0];
            out.bytes[1] = b[1];
            out.bytes[2] = b[2];
            break;
        }
        default:
            return false;
    }
    return true;
}

const std::uint8_t* zero_block() {
    static const std::vector<std::uint8_t> block(block_size, 0x00);
    return block.data();
}

const std::uint8_t* ones_block() {
    static const std::vector<std::uint8_t> block(block_size, 0xFF);
    return block.data();
}

void lay_pattern(std::uint8_t* buffer, std::size_t length, const std::uint8_t bytes[3]) {
    for (std::size_t i = 0; i < length; ++i) buffer[i] = bytes[i % 3];
}

}  // namespace kdura

#pragma once
// One byte of a single-byte charset as glibc's iconv decodes it. Shared by the
// table generator and the table test.
#include <iconv.h>

#include <cstddef>

namespace charset_gen {

// iconv_decode's answer when iconv has no such charset.
constexpr long iconv_missing = -2;

// The code point of byte in the charset; -1 when the charset leaves it
// undefined.
inline long iconv_decode(const char* name, unsigned char byte) {
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return iconv_missing;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inleft = 1, outleft = sizeof out;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    // Some converters hold a letter back for a following combining mark: flush.
    if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &outp, &outleft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || sizeof out - outleft != 4) return -1;
    return long(out[0]) | long(out[1]) << 8 | long(out[2]) << 16 | long(out[3]) << 24;
}

}  // namespace charset_gen

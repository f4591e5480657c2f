# Writes the extension's text table into a C++ source as a byte array.
# cmake -DINPUT=<text file> -DOUTPUT=<cpp file> -P embed_texts.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from the extension's text table; do not edit.
#include <cstddef>

namespace kdshell {

extern const unsigned char shell_texts_data[];
extern const std::size_t shell_texts_size;

const unsigned char shell_texts_data[] = {
    ${bytes}
};
const std::size_t shell_texts_size = ${size};

}  // namespace kdshell
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

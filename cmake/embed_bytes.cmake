# Writes OUT, a C++ source that defines the array NAME with the bytes of the
# file IN and NAME_SIZE with their count. Run as cmake -DIN= -DOUT= -DNAME= -P.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Made by cmake/embed_bytes.cmake from ${IN}; do not edit.
#include <cstddef>
extern const unsigned char ${NAME}[] = {
${bytes}};
extern const std::size_t ${NAME}_SIZE = ${size};
")

# Writes a C++ source that holds a file's bytes, so every target carries the same data:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=Name -P embed_resource.cmake
# defines, in namespace kovalix, "const unsigned char NameData[]" (with a 0 byte after the data)
# and "const std::size_t NameSize" (the file's length).
file(READ "${INPUT}" Hex HEX)
string(LENGTH "${Hex}" HexLength)
math(EXPR Size "${HexLength} / 2")
# 16 bytes a line; a line holds whole pairs, so the pairs below never straddle a line end.
string(REPEAT "[0-9a-f]" 32 Line)
string(REGEX REPLACE "(${Line})" "\\1\n" Hex "${Hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," Bytes "${Hex}")
get_filename_component(Name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${Name} by cmake/embed_resource.cmake; do not edit.
#include <cstddef>

namespace kovalix {

extern const unsigned char ${SYMBOL}Data[];
extern const std::size_t ${SYMBOL}Size;

const unsigned char ${SYMBOL}Data[] = {
${Bytes}0x00};
const std::size_t ${SYMBOL}Size = ${Size};

}  // namespace kovalix
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# Writes one C++ source that holds every country flag of a folder of SVG files (XX.svg, upper case),
# as the pictures FLAG_XX:
#   cmake -DINPUT_DIR=folder -DOUTPUT=flags.cpp -P embed_flags.cmake
# defines, in namespace kovalix, "const TEmbeddedPicture FlagPictures[]" sorted by name and
# "const std::size_t FlagPictureCount".
file(GLOB Files RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*.svg")
list(SORT Files)
string(REPEAT "[0-9a-f]" 32 Line)
set(Arrays "")
set(Table "")
set(Index 0)
foreach(File IN LISTS Files)
  string(REGEX REPLACE "\\.svg$" "" Code "${File}")
  file(READ "${INPUT_DIR}/${File}" Hex HEX)
  string(LENGTH "${Hex}" HexLength)
  math(EXPR Size "${HexLength} / 2")
  string(REGEX REPLACE "(${Line})" "\\1\n" Hex "${Hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," Bytes "${Hex}")
  string(APPEND Arrays "const unsigned char Flag${Index}[] = {\n${Bytes}0x00};\n")
  string(APPEND Table "    {\"FLAG_${Code}\", Flag${Index}, ${Size}},\n")
  math(EXPR Index "${Index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the country flags by cmake/embed_flags.cmake; do not edit.
#include <cstddef>

#include \"shell/embedded_art.h\"

namespace kovalix {

namespace {
${Arrays}}  // namespace

const TEmbeddedPicture FlagPictures[] = {
${Table}};
const std::size_t FlagPictureCount = ${Index};

}  // namespace kovalix
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

# cmake -P script: writes INPUT into OUTPUT as a constant named SYMBOL in namespace morvelle::embedded.
# MODE binary gives a std::span<const unsigned char>, MODE text a std::string_view.
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
if(MODE STREQUAL "binary")
  file(READ ${INPUT} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(WRITE ${OUTPUT}
    "#include <cstddef>\n#include <span>\nnamespace morvelle::embedded {\n"
    "alignas(16) static const unsigned char data[${size}] = {\n${bytes}};\n"
    "extern const std::span<const unsigned char> ${SYMBOL};\n"
    "const std::span<const unsigned char> ${SYMBOL}{data, ${size}};\n}\n")
else()
  file(READ ${INPUT} text)
  # Raw string literals are limited in length by some compilers; split into chunks.
  string(LENGTH "${text}" len)
  set(body "")
  set(pos 0)
  while(pos LESS len)
    string(SUBSTRING "${text}" ${pos} 8000 chunk)
    string(APPEND body "R\"morvelle(${chunk})morvelle\"\n")
    math(EXPR pos "${pos} + 8000")
  endwhile()
  file(WRITE ${OUTPUT}
    "#include <string_view>\nnamespace morvelle::embedded {\n"
    "static const char text[] =\n${body};\n"
    "extern const std::string_view ${SYMBOL};\n"
    "const std::string_view ${SYMBOL}{text, sizeof(text) - 1};\n}\n")
endif()

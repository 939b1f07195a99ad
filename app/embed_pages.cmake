# Writes a C++ source holding the pages of ui/ as byte arrays, so that the
# executable needs no files beside it. Run as a script:
#   cmake -DUI_DIR=... -DOUTPUT=... -P embed_pages.cmake
set(pages index.html app.js app.css overlay.html)
set(arrays "")
set(entries "")
set(index 0)
foreach(page ${pages})
  set(file "${UI_DIR}/${page}")
  if(NOT EXISTS "${file}")
    message(WARNING "ui/${page} is missing and will not be served")
    continue()
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char page_${index}[${size} + 1] = {${bytes}0};\n")
  string(APPEND entries "        {\"/${page}\", std::string_view(reinterpret_cast<const char*>(page_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from ui/ at build time; do not edit.
#include \"app/embedded_pages.h\"

namespace vox {

namespace {
${arrays}}  // namespace

std::vector<platform::EmbeddedPage> embedded_pages() {
    return {
${entries}    };
}

}  // namespace vox
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

# Turns the page's files into a C++ source with one byte array per file.
# Inputs: SOURCE_DIR, FILES (comma-separated names), OUTPUT.
string(REPLACE "," ";" files "${FILES}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${SOURCE_DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char asset${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", \"${type}\", {reinterpret_cast<const char*>(asset${index}), sizeof asset${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from dashboard/page by EmbedPage.cmake; do not edit.
#include \"PageAssets.h\"

namespace tallowmere::dashboard {
namespace {
${arrays}
const PageAsset assets[] = {
${entries}};
} // namespace

std::optional<PageAsset> findPageAsset(std::string_view path)
{
    for (const auto& asset : assets) {
        if (asset.path == path) {
            return asset;
        }
    }
    return std::nullopt;
}
} // namespace tallowmere::dashboard
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Writes OUTPUT, a C++ file holding the page's files as byte arrays (see PageAssets.h).
# Run with -DPAGE_DIR=... -DOUTPUT=...
# file|path|type; every type is sent with "; charset=utf-8".
set(assets "index.html|/|text/html" "panel.js|/panel.js|text/javascript"
           "panel.css|/panel.css|text/css")
set(arrays "")
set(table "")
set(index 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 file)
  list(GET fields 1 path)
  list(GET fields 2 type)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from tools/serve/page/ by EmbedPage.cmake; not to be edited.\n"
  "#include \"PageAssets.h\"\n\nnamespace {\n${arrays}}  // namespace\n\n"
  "const PageAsset kPageAssets[] = {\n${table}};\n"
  "const size_t kPageAssetCount = ${index};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

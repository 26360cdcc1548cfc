# Writes a C++ source that defines `const char NAME[]`: the bytes of the text
# file IN as a string literal, so a script ships inside the executable and
# still lives in the tree as a file of its own. Run as
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -DHEADER=<header> -P embed_text.cmake
file(READ "${IN}" hex HEX)
# Every byte as an escape, so none can run on into the next one.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
# Sixteen bytes a line.
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 16 row)
string(REGEX REPLACE "(${row})" "\\1\"\n    \"" bytes "${bytes}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}"
  "// Made by the build from ${source}; edit that file.\n"
  "#include \"${HEADER}\"\n\n"
  "const char ${NAME}[] =\n    \"${bytes}\";\n")

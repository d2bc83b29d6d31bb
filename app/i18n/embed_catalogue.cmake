# cmake -DQM=<catalogue.qm> -DOUT=<source.cpp> -P embed_catalogue.cmake
# Writes the compiled catalogue as a byte array, so the library carries it
# without Qt's resource system (whose static-library objects every linking
# folder would have to know about).
file(READ "${QM}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${QM}.\n#include <cstddef>\n\n"
  "namespace plumtree::i18n {\n"
  "extern const unsigned char kEnglishCatalogue[] = {\n  ${bytes}\n};\n"
  "extern const std::size_t kEnglishCatalogueSize = ${size};\n"
  "}  // namespace plumtree::i18n\n")
file(RENAME "${OUT}.tmp" "${OUT}")

# Writes the bytes of IN as a C++ string constant into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE ${OUT} "// Generated from docs/agent-cookbook.md; do not edit.\n#include <string_view>\nnamespace kestrom::cli {\nnamespace {\nconst char kData[] = {${body} '\\0'};\n}  // namespace\nextern const std::string_view kAgentCookbook(kData, ${size});\n}  // namespace kestrom::cli\n")

# Writes a C++ source that carries files as byte arrays, run at build time:
#   cmake -DOUTPUT=out.cpp -DNAMESPACE=ns -DFUNCTION=fn -DENTRIES="key|stored|plain;..." -P embed_files.cmake
# Each entry names the key the file is looked up by, the file whose bytes are embedded and the
# file whose size is recorded as the plain size (the source of a compressed file, or the same
# file). The generated function returns the entries in the given order.
cmake_minimum_required(VERSION 3.25)

set(body "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 stored)
  list(GET parts 2 plain)
  file(READ "${stored}" hex HEX)
  file(SIZE "${stored}" stored_size)
  file(SIZE "${plain}" plain_size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Wrap the array into lines of 16 bytes so the source stays readable by tools.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(16) const char kFile${index}[] = {\n${bytes}'\\0'};\n")
  string(APPEND table "      {\"${key}\", {kFile${index}, ${stored_size}}, ${plain_size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from the files named in the table. Do not edit.
#include <string_view>
#include <vector>

#include \"shell_config/embedded_file.h\"

namespace {
${body}}  // namespace

namespace ${NAMESPACE} {

const std::vector<quillory::EmbeddedFile>& ${FUNCTION}() {
  static const std::vector<quillory::EmbeddedFile> files = {
${table}  };
  return files;
}

}  // namespace ${NAMESPACE}
")

# Rewrite only on change, so dependants do not rebuild needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")

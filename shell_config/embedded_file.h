// EmbeddedFile: one file carried in the executable, as the build embedded it.
//
// Thread safety: a plain value; the bytes it views are constant for the whole run.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillory {

struct EmbeddedFile {
  std::string_view key;     // the name the file is looked up by
  std::string_view stored;  // the bytes as embedded (compressed or not)
  size_t plain_size = 0;    // the size of the file before it was compressed
};

}  // namespace quillory

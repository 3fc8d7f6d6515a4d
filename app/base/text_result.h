// TextResult<T>: the backend's result type. Its errors are user-visible texts (Chinese
// messages with the library's English error text inside), ready to log or queue.
//
// Thread safety: a plain value.
#pragma once

#include <string>

#include "platform/os/result.h"

namespace quillory {

template <typename T>
using TextResult = Result<T, std::string>;

}  // namespace quillory

// The library's names for the project's result type (platform/os/result.h): mdx::Result<T>
// carries an MdxError (mdx/utils/error.h) unless it names another error type, and mdx::Err
// builds the error side. The macros return a failed Result's error from the enclosing function.
//
// Thread safety: a Result is a plain value; distinct objects may be used from distinct threads.
#pragma once

#include <utility>

#include "platform/os/result.h"

namespace mdx {

class MdxError;

using ::quillory::Err;

template <typename T, typename E = MdxError>
using Result = ::quillory::Result<T, E>;

}  // namespace mdx

#define MDX_CONCAT_INNER(a, b) a##b
#define MDX_CONCAT(a, b) MDX_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function, which returns a Result
// with the same error type.
#define MDX_TRY(expr)                                                        \
  do {                                                                       \
    auto&& mdx_try_result_ = (expr);                                         \
    if (!mdx_try_result_.has_value())                                        \
      return ::mdx::Err(std::move(mdx_try_result_).error());                 \
  } while (0)

// `MDX_ASSIGN_OR_RETURN(auto x, f());` declares x from the value of f() or returns its error.
#define MDX_ASSIGN_OR_RETURN(lhs, expr) \
  MDX_ASSIGN_OR_RETURN_IMPL(MDX_CONCAT(mdx_result_, __LINE__), lhs, expr)
#define MDX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                       \
  if (!tmp.has_value()) return ::mdx::Err(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

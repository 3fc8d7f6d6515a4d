// What the shell writes to the program's log about pages: a cap on reports of one kind, so a
// page that does the same thing in a loop cannot fill the log, and page text made safe for one
// log line.
//
// Thread safety: ReportLimit belongs to one thread; page_text_for_log is pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::shell {

class ReportLimit {
 public:
  explicit ReportLimit(int limit) : limit_(limit) {}

  // The line to log for this report: the text, with a note on the last one allowed that later
  // ones go unlogged; none once the limit is reached.
  std::optional<std::string> line(std::string_view text);
  // Starts counting afresh (a new main page).
  void reset() { reported_ = 0; }

 private:
  const int limit_;
  int reported_ = 0;
};

// The text in double quotes on one line: line breaks and other control characters become
// blanks, and text beyond max_chars code points is cut with an ellipsis. Bytes that are not
// UTF-8 are kept as they are.
std::string page_text_for_log(std::string_view text, size_t max_chars = 200);

}  // namespace quillory::shell

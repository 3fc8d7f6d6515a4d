#include "ui/webview/log_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::shell {
namespace {

TEST(ReportLimitTest, SaysTheFirstReportsAndThatLaterOnesGoUnlogged) {
  ReportLimit limit(3);
  EXPECT_EQ(limit.line("a"), "a");
  EXPECT_EQ(limit.line("b"), "b");
  EXPECT_EQ(limit.line("c"), "c (later ones go unlogged)");
  EXPECT_EQ(limit.line("d"), std::nullopt);
  EXPECT_EQ(limit.line("e"), std::nullopt);
  limit.reset();
  EXPECT_EQ(limit.line("f"), "f");
}

TEST(PageTextForLogTest, StaysOnOneLineAndWithinItsLength) {
  struct Case {
    std::string text;
    size_t max_chars;
    std::string logged;
  };
  const Case cases[] = {
      {"hello", 200, "\"hello\""},
      {"", 200, "\"\""},
      {"two\nlines\r\tand\x1b[31m a escape\x7f", 200, "\"two lines  and [31m a escape \""},
      {"第一次警告", 3, "\"第一次…\""},           // cut by code points, not bytes
      {"第一次", 3, "\"第一次\""},                 // exactly the length: nothing cut
      {"😀😀x", 2, "\"😀😀…\""},
      {std::string("bad \xff\xfe bytes"), 200, std::string("\"bad \xff\xfe bytes\"")},  // kept as they are
  };
  for (const Case& c : cases) EXPECT_EQ(page_text_for_log(c.text, c.max_chars), c.logged) << c.text;
  EXPECT_EQ(page_text_for_log(std::string(500, 'x')).size(), 2 + 200 + std::string("…").size());
}

}  // namespace
}  // namespace quillory::shell

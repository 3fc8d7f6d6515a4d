#include "app/base/printable_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.h"

namespace quillory {
namespace {

TEST(PrintableTextTest, ControlCharactersAndMalformedBytesAreSpelledOut) {
  struct Case {
    std::string bytes, printable;
  } const cases[] = {
      {"", ""},
      {"/home/u/词典 a-b_c.mdx", "/home/u/词典 a-b_c.mdx"},
      {"two\nlines.mdx", "two\\nlines.mdx"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {std::string("nul\0.mdx", 8), "nul\\x00.mdx"},
      {"bell\a esc\x1B del\x7F", "bell\\x07 esc\\x1B del\\x7F"},
      {"next line\xC2\x85 csi\xC2\x9B", "next line\\u0085 csi\\u009B"},
      {"no-break\xC2\xA0space", "no-break\xC2\xA0space"},  // U+00A0 is no control
      {"caf\xE9.mdx", "caf\\xE9.mdx"},                   // Latin-1
      {"\xB2\xE2\xCA\xD4.mdx", "\\xB2\\xE2\\xCA\\xD4.mdx"},  // GBK
      {"cut \xE4\xB8", "cut \\xE4\\xB8"},                  // a sequence broken off at the end
      {"\xEF\xBF\xBD is U+FFFD", "\xEF\xBF\xBD is U+FFFD"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    const std::string printable = printable_text(c.bytes);
    EXPECT_EQ(printable, c.printable) << c.printable;
    EXPECT_TRUE(text::is_valid_utf8(printable)) << c.printable;
  }
}

}  // namespace
}  // namespace quillory

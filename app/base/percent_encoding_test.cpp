#include "app/base/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

TEST(PercentEncodeTest, EscapesEveryByteButAsciiLettersAndDigits) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"AZaz09", "AZaz09"},
      {"a-b.c", "a%2Db%2Ec"},
      {"_~", "%5F%7E"},
      {" ", "%20"},
      {"D:\\x", "D%3A%5Cx"},
      {"中", "%E4%B8%AD"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillory

#include "app/core/mdx_origins.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillory {
namespace {

TEST(DictionaryHostTest, IsTheFirst128BitsOfTheIdsSha256InLowerCaseHex) {
  // sha256("/d/a.mdx") begins 5e1c59aa6a65be51dfee163f138632e5...: the same on every run.
  EXPECT_EQ(dictionary_host("/d/a.mdx"), "5e1c59aa6a65be51dfee163f138632e5");
  EXPECT_EQ(dictionary_host("C:\\d\\x.mdx"), "141d852966684a423e858dc2dfaa9f9b");
  EXPECT_EQ(dictionary_host(""), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(dictionary_origin("/d/a.mdx"), "mdx://5e1c59aa6a65be51dfee163f138632e5");
}

TEST(DictionaryHostTest, IdsThatDifferInAnyWayGetHostsOfTheirOwn) {
  // Ids a hostile file name might try: a case, a separator, a byte more, the same text encoded.
  using namespace std::string_literals;
  const std::string ids[] = {"/d/a.mdx"s,   "/d/A.mdx"s,   "/d//a.mdx"s, "/d/a.mdx "s, "/d/a.mdx\0x"s,
                             "/d/a%2Emdx"s, "/d/./a.mdx"s, "/d/a.mdd"s,  "\0"s,         ""s};
  std::set<std::string> hosts;
  for (const std::string& id : ids) {
    const std::string host = dictionary_host(id);
    EXPECT_EQ(host.size(), 32u) << id;
    EXPECT_EQ(host.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_NE(host, kProtocolBaseHost);
    hosts.insert(host);
  }
  EXPECT_EQ(hosts.size(), std::size(ids));
}

}  // namespace
}  // namespace quillory

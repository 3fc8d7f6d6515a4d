#include "app/dict/header_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

using Attributes = std::vector<HeaderAttribute>;

TEST(ScanHeaderAttributesTest, ReadsTheFirstElementsAttributesLeniently) {
  struct Case {
    const char* why;
    std::string text;
    Attributes expected;
  };
  const Case cases[] = {
      {"mark, declaration and comment before the root",
       "\xEF\xBB\xBF\xEF\xBB\xBF <?xml version=\"1.0\"?>\r\n<!-- a comment --><Dictionary "
       "GeneratedByEngineVersion=\"2.0\" Title='t'/>\r\n<Other X=\"no\"/>",
       {{"GeneratedByEngineVersion", "2.0"}, {"Title", "t"}}},
      {"an unclosed quote runs to the end of the tag", "<D a=\"x b='y' >",
       {{"a", "x b='y' "}}},
      {"the tag ends at its first '>', inside quotes too", "<D a=\"x>y\" b=\"2\">", {{"a", "x"}}},
      {"an unquoted value is dropped and read as names", "<D Title=x y=\"2\" z=3>", {{"y", "2"}}},
      {"blanks around '=', names without blanks between", "<D a = \"1\"b=\n\t'2'>",
       {{"a", "1"}, {"b", "2"}}},
      {"repeated names are all kept, in order", "<D a=\"1\" A=\"2\" a=\"3\">",
       {{"a", "1"}, {"A", "2"}, {"a", "3"}}},
      {"name characters; other bytes are skipped one at a time",
       "<D ns:a-b.c_d=\"v\" 中=\"x\" e=\"1\">", {{"ns:a-b.c_d", "v"}, {"e", "1"}}},
      {"'/' separates like a blank", "<D/a=\"1\"/b='2'/>", {{"a", "1"}, {"b", "2"}}},
      {"references decoded once", "<D d=\"a &amp;lt;b&amp;gt;\" t='&#x4E2D;&#25991;'>",
       {{"d", "a &lt;b&gt;"}, {"t", "中文"}}},
      {"CJK values kept as written", "<词典 标题=\"x\" Title=\"汉语 大词典\">",
       {{"Title", "汉语 大词典"}}},
      {"empty values", "<D a=\"\" b=''>", {{"a", ""}, {"b", ""}}},
      {"'=' at the end of the tag", "<D a=>", {}},
      {"a name without '='", "<D a b>", {}},
      {"an element name alone", "<Dictionary>", {}},
      {"a self-closing element without attributes", "<D/>", {}},
      {"no element", "just text", {}},
      {"no '>' after the element", "<D a=\"1\"", {}},
      {"no '>' after a declaration", "<?xml version=\"1.0\" <D a=\"1\"", {}},
      {"only a declaration", "<?xml version=\"1.0\"?>", {}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_header_attributes(c.text), c.expected) << c.why;
}

TEST(DecodeHeaderEntitiesTest, DecodesNamedAndNumericReferencesOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"a &amp;lt;b&amp;gt;", "a &lt;b&gt;"},
      {"&#x4E2D;", "中"},
      {"&#X4e2d;&#20013;", "中中"},
      {"&#+65;&#x+41;&#0065;", "AAA"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#-65;", "&#-65;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#4294967361;", "&#4294967361;"},  // 2^32 + 65 must not wrap to 'A'
      {"&#99999999999999999999999;", "&#99999999999999999999999;"},
      {"&nbsp;&LT;&Amp;", "&nbsp;&LT;&Amp;"},
      {"&#;&#x;&#+;&;", "&#;&#x;&#+;&;"},
      {"&#6 5;&#x4G;", "&#6 5;&#x4G;"},
      {"&a&lt;", "&a&lt;"},  // the name runs to the first ';'
      {"&&amp;", "&&amp;"},
      {"AT&T & more", "AT&T & more"},  // no ';' at all
      {"x &amp", "x &amp"},
      {"&lt", "&lt"},
      {"", ""},
      {"汉&amp;字", "汉&字"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_header_entities(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillory

#include "app/html/html_to_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillory {
namespace {

struct Case {
  std::string html;
  std::string text;
};

TEST(HtmlToTextTest, ScriptAndStyleElementsBecomeOneSpaceAndTagsGo) {
  const std::vector<Case> cases = {
      {"a<script type=\"x\">var s = '<b>';</script>b", "a b"},
      {"<SCRIPT>\nif (a > b) {}\n</Script>x", " x"},
      {"<style media=all>p { color: red }</STYLE>x", " x"},
      {"<script>a</script>mid<script>b</script>", " mid "},  // each ends at its first close
      {"<b>bold</b> word", "bold word"},
      {"<div class=\"e\"><h3>head</h3><ol><li>one</li></ol></div>", "headone"},
      {"<scripts>x</scripts>", "x"},       // not a script element
      {"<script>never closed", "never closed"},
      {"a < b and c", "a < b and c"},      // no '>' after it: not a tag
      {"<a<b>c", "c"},                     // a tag runs from its '<' to the first '>'
      {"  keeps \n\t white  space ", "  keeps \n\t white  space "},
      {"中<i>文</i>", "中文"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToTextTest, DecodesTheListedReferencesOnceAndDecimalOnesThatNameACharacter) {
  const std::vector<Case> cases = {
      {"a&nbsp;b&ensp;c&emsp;d", "a b c d"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&#39;", "<b> \"q\" 'a'"},
      {"&lt;i&gt;not a tag&lt;/i&gt;", "<i>not a tag</i>"},  // tags went before the references
      {"&amp;lt;", "&lt;"},                                  // decoded once only
      {"&amp;#65;", "A"},
      {"&#65;&#20013;&#128512;", "A中😀"},
      {"&#x41;", "&#x41;"},  // hexadecimal references stay
      {"&#55296;", ""},      // a surrogate
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#1114112;", ""},     // past U+10FFFF
      {"&#4294967296;", ""},  // more than 32 bits
      {"&#99999999999999999999999;", ""},
      {"&#\xD9\xA6\xD9\xA5;", ""},  // Arabic-Indic digits match \d but are not ASCII
      {"&NBSP;&copy;&AMP;", "&NBSP;&copy;&AMP;"},
      {"&#;&#12", "&#;&#12"},
      {"&am<b>p;", "&"},  // the reference comes together once the tag is gone
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToTextTest, KeepsMalformedUtf8AndMatchesOnSeveralThreadsAtOnce) {
  EXPECT_EQ(html_to_text("\xFF<b>x</b>\xC3"), "\xFFx\xC3");
  // The first use of the shared expressions may happen on several threads together.
  std::vector<std::string> out(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < out.size(); ++i) {
    threads.emplace_back([&out, i] {
      for (int n = 0; n < 200; ++n) out[i] = html_to_text("<style>x</style><p>t&amp;t</p>");
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& s : out) EXPECT_EQ(s, " t&t");
}

}  // namespace
}  // namespace quillory

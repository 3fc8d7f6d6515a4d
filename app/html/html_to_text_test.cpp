#include "app/html/html_to_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/regex.h"
#include "platform/text/utf8.h"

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
      {"<\xC5\xBF" "cript>x</script>y<\xC5\xBFTYLE>z</style>", " y "},  // a long s is an s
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

// The extraction step by step as it is defined: each expression's replace-all and each
// reference's replacement, in turn over the whole text.
std::string by_definition(std::string_view html) {
  auto pass = [](std::string_view pattern, const std::string& text, auto fn) {
    RegexResult<Regex> re = Regex::compile(pattern);
    EXPECT_TRUE(re.has_value()) << pattern;
    RegexResult<std::string> out = re->replace_all_with(text, fn);
    EXPECT_TRUE(out.has_value()) << text;
    return out.has_value() ? *out : text;
  };
  auto space = [](const RegexMatch&, std::string& out) { out += ' '; };
  std::string text = pass(R"((?is)<script\b[^>]*>.*?</script>)", std::string(html), space);
  text = pass(R"((?is)<style\b[^>]*>.*?</style>)", text, space);
  text = pass("<[^>]*>", text, [](const RegexMatch&, std::string&) {});
  const std::vector<std::pair<std::string, std::string>> references = {
      {"&nbsp;", " "}, {"&ensp;", " "}, {"&emsp;", " "},  {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : references) {
    std::string replaced;
    size_t copied = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
      replaced += text.substr(copied, at - copied) + to;
      copied = at + from.size();
    }
    text = replaced + text.substr(copied);
  }
  if (text.find("&#") == std::string::npos) return text;
  return pass(R"(&#(\d+);)", text, [](const RegexMatch& m, std::string& out) {
    uint64_t value = 0;
    for (char c : m[1]) {
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<uint64_t>(c - '0')) > UINT32_MAX) return;
    }
    if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) text::append_utf8(out, static_cast<char32_t>(value));
  });
}

TEST(HtmlToTextTest, GivesWhatTheStepsGiveOneByOne) {
  // Pieces that meet each step's edge: element names in both cases and with a long s (which
  // matches s caselessly), tags crossing malformed bytes, references split by tags.
  const std::vector<std::string_view> pieces = {
      "<", ">", "</", "script", "SCRIPT", "Style", "styl", "s", "c", "t", "\xC5\xBF", "cript",
      "<script>", "</script>", "<style type=x>", "</style>", "<\xC5\xBF" "cript>", "<\xC5\xBFtyle>", "\xFF", "\xC3", "\xE4\xB8",
      "中", "&", "amp;", "lt;", "gt;", "#", "65;", "#39;", "nbsp;", "quot;", ";", "a", " ", "\n",
      "&#20013;", "&#x41;", "&#55296;", "<b>", "</b>", "<span class=\"s\">"};
  uint64_t seed = 0x5EED;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int n = 0; n < 20000; ++n) {
    std::string html;
    const uint64_t count = 1 + next() % 24;
    for (uint64_t i = 0; i < count; ++i) html += pieces[next() % pieces.size()];
    ASSERT_EQ(html_to_text(html), by_definition(html)) << testing::PrintToString(html);
  }
}

}  // namespace
}  // namespace quillory

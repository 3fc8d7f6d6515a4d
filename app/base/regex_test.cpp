#include "app/base/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillory {
namespace {

Regex must_compile(std::string_view pattern, const RegexOptions& options = {}) {
  RegexResult<Regex> re = Regex::compile(pattern, options);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().describe());
  return std::move(re).value();
}

RegexOptions with_jit(bool jit) {
  RegexOptions o;
  o.jit = jit;
  return o;
}

TEST(RegexCompileTest, ReportsThePcreMessageAndOffset) {
  RegexResult<Regex> re = Regex::compile("ab(c");
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().kind, RegexErrorKind::kCompile);
  EXPECT_EQ(re.error().message, "missing closing parenthesis");
  EXPECT_EQ(re.error().offset, 4u);
  EXPECT_EQ(re.error().describe(), "missing closing parenthesis at offset 4");
}

TEST(RegexCompileTest, RefusesWhatUtfModeCannotMatchSafely) {
  for (std::string_view pattern : {std::string_view("a\xFF"), std::string_view("a\\Cb"),
                                   std::string_view("[z-a]"), std::string_view("(?<n>a)(?<n>b)")}) {
    RegexResult<Regex> re = Regex::compile(pattern);
    ASSERT_FALSE(re.has_value()) << pattern;
    EXPECT_EQ(re.error().kind, RegexErrorKind::kCompile);
    EXPECT_FALSE(re.error().message.empty());
  }
}

TEST(RegexCompileTest, KnowsItsCaptureCount) {
  EXPECT_EQ(must_compile("a(b)(?:c)(d(e))").capture_count(), 3u);
  EXPECT_EQ(must_compile("abc").capture_count(), 0u);
}

struct SearchCase {
  std::string_view pattern;
  bool caseless;
  std::string_view subject;
  bool expected;
};

TEST(RegexSearchTest, ClassesAndCaseFollowUnicode) {
  const SearchCase cases[] = {
      {R"(\bcafé\b)", false, "un café noir", true},
      {R"(\bcaf\b)", false, "un café noir", false},  // é is a word character
      {R"(^\d+$)", false, "\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits ٣٤
      {R"(a\sb)", false, "a\xE3\x80\x80" "b", true},  // ideographic space
      {R"(a\sb)", false, "a\xC2\xA0" "b", true},      // no-break space
      {R"(^\w\w$)", false, "中文", true},
      {"ÄBC", true, "xäbcx", true},
      {"ÄBC", false, "xäbcx", false},
      {"(?i)привет", false, "ПРИВЕТ", true},
      {"^.$", false, "中", true},  // one character, three bytes
      {"a.b", false, "a\nb", false},
      {"(?s)a.b", false, "a\nb", true},
  };
  for (const SearchCase& c : cases) {
    RegexOptions o;
    o.caseless = c.caseless;
    Regex re = must_compile(c.pattern, o);
    RegexResult<bool> got = re.search(c.subject);
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.expected) << c.pattern << " on " << c.subject;
  }
}

TEST(RegexSearchTest, OptionsMatchTheirInlineFlags) {
  RegexOptions o;
  o.dotall = true;
  EXPECT_TRUE(*must_compile("a.b", o).search("a\nb"));
  o = {};
  o.multiline = true;
  EXPECT_TRUE(*must_compile("^b", o).search("a\nb"));
  EXPECT_FALSE(*must_compile("^b").search("a\nb"));
}

TEST(RegexSearchTest, FullMatchNeedsTheWholeSubject) {
  Regex re = must_compile("[a-c]+");
  EXPECT_TRUE(*re.full_match("abcab"));
  EXPECT_FALSE(*re.full_match("abcd"));
  EXPECT_FALSE(*re.full_match("dabc"));
  EXPECT_TRUE(*re.search("dabc"));
}

TEST(RegexSearchTest, InvalidUtf8InTheSubjectIsSkippedNotFatal) {
  Regex re = must_compile("b+");
  const std::string subject = "a\xFF\xC3zbb";
  RegexResult<std::optional<RegexMatch>> m = re.find(subject);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((*m)->start(), 4u);
  EXPECT_EQ((**m)[0], "bb");
}

TEST(RegexFindTest, ReportsGroupsAndTheirOffsets) {
  Regex re = must_compile("(\\w+)=(?:(\\d+)|(\\w+))");
  const std::string subject = "x: key=val;";
  RegexResult<std::optional<RegexMatch>> found = re.find(subject);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  const RegexMatch& m = **found;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0], "key=val");
  EXPECT_EQ(m.start(0), 3u);
  EXPECT_EQ(m.end(0), 10u);
  EXPECT_EQ(m[1], "key");
  EXPECT_FALSE(m.matched(2));  // the alternative that did not take part
  EXPECT_EQ(m[2], "");
  EXPECT_EQ(m.start(2), std::string_view::npos);
  EXPECT_TRUE(m.matched(3));
  EXPECT_EQ(m[3], "val");
  EXPECT_FALSE(m.matched(9));
}

TEST(RegexFindTest, StartOffsetKeepsTheTextBeforeItAsContext) {
  Regex re = must_compile("\\bfoo");
  RegexResult<std::optional<RegexMatch>> m = re.find("xfoo foo", 1);
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((*m)->start(), 5u);  // "foo" at 1 follows a word character
  EXPECT_FALSE(re.find("xfoo foo", 6)->has_value());
  EXPECT_FALSE(re.find("foo", 4)->has_value());  // past the end: no match, no error
}

TEST(RegexReplaceTest, TemplateReferencesGroups) {
  struct Case {
    std::string_view pattern, subject, replacement, expected;
  } cases[] = {
      {"(\\w)(\\d)", "a1 b2 c", "$2$1", "1a 2b c"},
      {"(\\w)(\\d)", "a1", "${1}x$$", "ax$"},
      {"a(b)?c", "ac abc", "[$1]", "[] [b]"},  // an unset group is empty
      {"(?<k>\\w+)=", "k=v", "${k}:", "k:v"},
      {"x*", "abc", "-", "-a-b-c-"},
      {"z", "abc", "-", "abc"},
      {"b", "a\xFF" "bc", "B", "a\xFF" "Bc"},
  };
  for (const Case& c : cases) {
    RegexResult<std::string> got = must_compile(c.pattern).replace_all(c.subject, c.replacement);
    ASSERT_TRUE(got.has_value()) << c.pattern << ": " << got.error().describe();
    EXPECT_EQ(*got, c.expected) << c.pattern;
  }
}

TEST(RegexReplaceTest, TemplateErrorsAreReported) {
  RegexResult<std::string> got = must_compile("(a)").replace_all("a", "$7");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, RegexErrorKind::kMatch);
  EXPECT_FALSE(got.error().limit_exceeded());
}

TEST(RegexReplaceTest, CallbackSeesEachMatchAndTheTextBetweenIsKept) {
  Regex re = must_compile("(\\d+)");
  std::vector<std::string> seen;
  const auto count_digits = [&](const RegexMatch& m, std::string& out) {
    seen.emplace_back(m[1]);
    out += '<';
    out += std::to_string(m[1].size());
    out += '>';
  };
  RegexResult<std::string> got = re.replace_all_with("a1b22c333", count_digits);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "a<1>b<2>c<3>");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "22", "333"}));
}

TEST(RegexReplaceTest, CallbackEmptyMatchesStepByWholeCharacters) {
  struct Case {
    std::string_view pattern, subject, expected;
  } cases[] = {
      {"", "中文", "[]中[]文[]"},
      {"x*", "axxb", "[]a[xx][]b[]"},  // as in Perl: the empty match right after "xx" counts
      {"\\b", "ab cd", "[]ab[] []cd[]"},
      {"a|", "ba", "[]b[a][]"},
      {"", "", "[]"},
      {"", "a\xFF", "[]a[]\xFF[]"},
  };
  for (const Case& c : cases) {
    RegexResult<std::string> got = must_compile(c.pattern).replace_all_with(
        c.subject, [](const RegexMatch& m, std::string& out) {
          out += '[';
          out.append(m[0]);
          out += ']';
        });
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.expected) << c.pattern << " on " << c.subject;
  }
}

TEST(RegexReplaceTest, CallbackAndTemplateAgree) {
  Regex re = must_compile("(?i)(x+)|(y)");
  const std::string subject = "axXbyYc\nx";
  RegexResult<std::string> by_template = re.replace_all(subject, "[$1$2]");
  RegexResult<std::string> by_callback =
      re.replace_all_with(subject, [](const RegexMatch& m, std::string& out) {
        out += '[';
        out.append(m[1]);
        out.append(m[2]);
        out += ']';
      });
  ASSERT_TRUE(by_template.has_value());
  ASSERT_TRUE(by_callback.has_value());
  EXPECT_EQ(*by_template, *by_callback);
  EXPECT_EQ(*by_callback, "a[xX]b[y][Y]c\n[x]");
}

class RegexLimitTest : public ::testing::TestWithParam<bool> {};

TEST_P(RegexLimitTest, RunawayPatternEndsWithALimitErrorNotNoMatch) {
  RegexOptions o = with_jit(GetParam());
  o.match_limit = 100'000;
  Regex re = must_compile("(a+)+$", o);
  const std::string subject = std::string(40, 'a') + "b";

  RegexResult<bool> searched = re.search(subject);
  ASSERT_FALSE(searched.has_value());
  EXPECT_TRUE(searched.error().limit_exceeded());
  EXPECT_FALSE(searched.error().message.empty());

  RegexResult<std::optional<RegexMatch>> found = re.find(subject);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().limit_exceeded());

  RegexResult<std::string> replaced =
      re.replace_all_with(subject, [](const RegexMatch&, std::string&) {});
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().limit_exceeded());

  // The same pattern on a subject it can settle quickly is a plain answer.
  EXPECT_FALSE(*re.search("b"));
  EXPECT_TRUE(*re.search("aaa"));
}

TEST_P(RegexLimitTest, DeepRecursionEndsWithALimitError) {
  RegexOptions o = with_jit(GetParam());
  o.depth_limit = 1000;
  o.heap_limit_kib = 1024;
  Regex re = must_compile("^(a|b)*?c", o);
  RegexResult<bool> got = re.search(std::string(200'000, 'a') + "c");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().limit_exceeded()) << got.error().describe();
}

INSTANTIATE_TEST_SUITE_P(JitAndInterpreter, RegexLimitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Jit" : "Interpreter"; });

TEST(RegexThreadTest, OnePatternServesManyThreadsAtOnce) {
  const Regex re = must_compile("(?i)(\\w+)@(\\w+)");
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string user = "u" + std::to_string(t);
      const std::string subject = "to " + user + "@Host" + std::to_string(t) + ", cc x@y";
      const std::string expected = "to Host" + std::to_string(t) + "." + user + ", cc y.x";
      for (int i = 0; i < kRounds; ++i) {
        auto found = re.find(subject);
        if (!found.has_value() || !found->has_value() || (**found)[1] != user) ++failures;
        auto by_template = re.replace_all(subject, "$2.$1");
        if (!by_template.has_value() || *by_template != expected) ++failures;
        // A callback that runs the same pattern again, on the same thread, mid-replace.
        auto nested = re.replace_all_with(subject, [&](const RegexMatch& m, std::string& out) {
          std::string swapped = std::string(m[2]) + "@" + std::string(m[1]);
          auto again = re.replace_all(swapped, "$2.$1");
          out += again.has_value() ? *again : "?";
        });
        if (!nested.has_value() || *nested != "to " + user + ".Host" + std::to_string(t) +
                                                   ", cc x.y") {
          ++failures;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(RegexValueTest, MovedPatternKeepsWorking) {
  Regex a = must_compile("b(c)");
  Regex b = std::move(a);
  EXPECT_EQ(b.pattern(), "b(c)");
  EXPECT_EQ(*b.replace_all("abcd", "$1"), "acd");
  Regex c = must_compile("x");
  c = std::move(b);
  EXPECT_EQ(*c.replace_all("abcd", "[$0]"), "a[bc]d");
}

}  // namespace
}  // namespace quillory

#include "app/html/entry_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/mdx_origins.h"
#include "app/html/html_escape.h"

namespace quillory {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view expected;
};

// The rewritten record, cut out of the page (it ends the page).
std::string content_of(const std::string& page) {
  const std::string open = "<div id=\"mdx-content\">";
  const std::size_t from = page.find(open);
  if (from == std::string::npos) {
    ADD_FAILURE() << "no content block in " << page;
    return {};
  }
  return page.substr(from + open.size());
}

std::string rewrite_record(std::string_view record) {
  return content_of(render_entry_page(record, "d", "f"));
}

TEST(HtmlEscapeTest, ReplacesTheFiveSpecialCharacters) {
  const TextCase cases[] = {
      {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#x27;"},
      {"&amp;", "&amp;amp;"},  // escaping is not idempotent, by design
      {"中文 plain", "中文 plain"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(html_escape(c.input), c.expected) << c.input;
}

TEST(IsExternalUrlTest, PrefixesIgnoreAsciiCaseButNotBlanks) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://x", true},     {"HTTPS://x/y", true}, {"Mailto:x", true},
      {"javascript:", true},  {"tel:1", true},       {"mdd:a", true},
      {"MDX://localhost", true}, {"data:x", true},   {"#top", true},
      {"//cdn/x.js", true},   {"mail:x", false},     {"  http://x", false},
      {"javascrip:", false},  {"", false},           {"/a.png", false},
      {"sound://a.mp3", false}, {"file:///a", false}, {"htt", false},
  };
  for (const auto& [ref, external] : cases) EXPECT_EQ(is_external_url(ref), external) << ref;
}

TEST(NormalizeResourceRefTest, LocalReferencesBecomeRelative) {
  const TextCase cases[] = {
      {"  /img/a.png  ", "img/a.png"},
      {"\\img\\a.png", "img/a.png"},
      {"img/a.png", "img/a.png"},
      {"FILE:///C:/x/a.png", "C:/x/a.png"},
      {"file:////srv/a.png", "srv/a.png"},
      {"file://host/a.png", "host/a.png"},
      {"file://", ""},
      {"file:///", ""},
      {"/", ""},
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80/a.png\xC2\xA0", "a.png"},  // ideographic and no-break spaces
      {"\\\\srv\\a.png", "//srv/a.png"},         // a UNC path keeps its two slashes
      {"/\\x", "//x"},
      {"图片文件.png", "图片文件.png"},
      {"/图片文件.png", "图片文件.png"},
      {"sound://a.mp3", "sound://a.mp3"},  // not external, nothing to strip
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalize_resource_ref(c.input), c.expected) << c.input;
}

TEST(NormalizeResourceRefTest, ExternalReferencesComeBackTrimmedOnly) {
  const TextCase cases[] = {
      {"//cdn/x.js", "//cdn/x.js"},
      {"#top", "#top"},
      {"HTTPS://x/y", "HTTPS://x/y"},
      {"data:x", "data:x"},
      {" http://x/a\\b ", "http://x/a\\b"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(normalize_resource_ref(c.input), c.expected) << c.input;
}

TEST(RewriteCssUrlsTest, RewritesLocalUrlAndImportReferences) {
  const TextCase cases[] = {
      {"background:url( '/b.png' )", "background:url('b.png')"},
      {"a{background:URL(\"\\i\\b.png'  )}", "a{background:url(\"i/b.png\")}"},
      {"a{b:url(/x.png)} c{d:url(y.png)}", "a{b:url(x.png)} c{d:url(y.png)}"},
      {"url( /b.png )", "url(b.png)"},
      {"url(file:///C:/f.ttf)", "url(C:/f.ttf)"},
      {"url()", "url()"},
      {"url( '' )", "url( '' )"},
      {"url(http://x/a.png)", "url(http://x/a.png)"},
      {"url( 'data:image/png;base64,AAA' )", "url( 'data:image/png;base64,AAA' )"},
      {"url(#clip)", "url(#clip)"},
      {"@import '/c.css';", "@import 'c.css';"},
      {"@IMPORT  \"\\c.css\";", "@IMPORT  \"c.css\";"},
      {"@import url(/c.css);", "@import url(c.css);"},
      {"@import url(\"/c.css\");", "@import url(\"c.css\");"},
      {"@import url('http://x/c.css');", "@import url('http://x/c.css');"},
      {"@import 'http://x/c.css';", "@import 'http://x/c.css';"},
      {"@import /c.css;", "@import c.css;"},
      {"no references here", "no references here"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(rewrite_css_urls(c.input), c.expected) << c.input;
}

TEST(RenderEntryPageTest, RewritesAttributeReferences) {
  const TextCase cases[] = {
      {"<img SRC = 'a.png\">", "<img SRC='a.png'>"},
      {"<img data-src='/x.png'>", "<img data-src='x.png'>"},
      {"<img src=\" /img/a.png \">", "<img src=\"img/a.png\">"},
      {"<img src=\"\\img\\a.png\">", "<img src=\"img/a.png\">"},
      {"<img src=\"file:///C:/x/a.png\">", "<img src=\"C:/x/a.png\">"},
      {"<img src=\"file:////srv/a.png\">", "<img src=\"srv/a.png\">"},
      {"<a href=\"http://x/y\">", "<a href=\"http://x/y\">"},
      {"<a HREF=\" #top \">", "<a HREF=\"#top\">"},
      {"<a href=\"sound://a.mp3\">", "<a href=\"sound://a.mp3\">"},
      {"<a href=\"entry://word\">", "<a href=\"entry://word\">"},
      {"<a href=\"href=\"x.html\">x</a>", "<a href=\"x.html\">x</a>"},
      {"<img src=\"/a.png\"><img src='/b.png'>", "<img src=\"a.png\"><img src='b.png'>"},
      {"<img src=\"\">", "<img src=\"\">"},
      {"<script>var u = \"x\"; el.src = '/y.js';</script>",
       "<script>var u = \"x\"; el.src='y.js';</script>"},  // no context: scripts match too
      {"<imgsrc=\"/a.png\">", "<imgsrc=\"/a.png\">"},  // \b: "imgsrc" is one word
      {"<img src=/a.png>", "<img src=/a.png>"},        // unquoted values are not rewritten
  };
  for (const TextCase& c : cases) EXPECT_EQ(rewrite_record(c.input), c.expected) << c.input;
}

TEST(RenderEntryPageTest, RewritesDoubleQuotedStyleAttributes) {
  const TextCase cases[] = {
      {"<p style=\"background:url( '/b.png' )\">", "<p style=\"background:url('b.png')\">"},
      {"<p STYLE = \"color:red\">", "<p style=\"color:red\">"},
      {"<p style='background:url(/b.png)'>", "<p style='background:url(/b.png)'>"},
      {"<p style=\"a:url(/x.png);b:url(http://h/y.png)\">",
       "<p style=\"a:url(x.png);b:url(http://h/y.png)\">"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(rewrite_record(c.input), c.expected) << c.input;
}

TEST(RenderEntryPageTest, RewritesStyleBlocks) {
  const TextCase cases[] = {
      {"<style>@import '/c.css';</style>", "<style>@import 'c.css';</style>"},
      {"<style>@import url(/c.css);</style>", "<style>@import url(c.css);</style>"},
      {"<STYLE type=\"text/css\">\n.a{background:url(\"/i/x.png\")}\n</STYLE>",
       "<STYLE type=\"text/css\">\n.a{background:url(\"i/x.png\")}\n</STYLE>"},
      {"<style>a{b:url()}</style>", "<style>a{b:url()}</style>"},
      {"<style>.a{b:url(/x.png)}", "<style>.a{b:url(/x.png)}"},  // unclosed: not rewritten
      {"<style>.a{b:url(/1.png)}</style><p>url(/t.png)</p><style>.c{d:url(/2.png)}</style>",
       "<style>.a{b:url(1.png)}</style><p>url(/t.png)</p><style>.c{d:url(2.png)}</style>"},
      {"<styles>.a{b:url(/x.png)}</style>", "<styles>.a{b:url(/x.png)}</style>"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(rewrite_record(c.input), c.expected) << c.input;
}

TEST(RenderEntryPageTest, RecordWithoutReferencesIsKeptAsIs) {
  const std::string record = "<b>中文</b> a<b & \"q\" 'x' \xFF";
  EXPECT_EQ(rewrite_record(record), record);
}

TEST(RenderEntryPageTest, LongRecordIsRewrittenLikeAShortOne) {
  const std::string chunk =
      "<p style=\"x:url(/s.png)\"><img src=\"\\a\\b.png\"></p><style>q{r:url(/t.png)}</style>";
  const std::string expected_chunk =
      "<p style=\"x:url(s.png)\"><img src=\"a/b.png\"></p><style>q{r:url(t.png)}</style>";
  std::string record, expected;
  while (record.size() < 20'000) {
    record += chunk;
    expected += expected_chunk;
  }
  EXPECT_EQ(rewrite_record(chunk), expected_chunk);
  EXPECT_EQ(rewrite_record(record), expected);
}

TEST(RenderEntryPageTest, ManyUnclosedStyleBlocksStillFinish) {
  std::string record;
  for (int i = 0; i < 20'000; ++i) record += "<style>.a{b:url(/x.png)}";
  EXPECT_EQ(rewrite_record(record), record);
}

TEST(RenderEntryPageTest, FillsTheTemplateByteForByte) {
  const std::string page = render_entry_page("<img src=\"/a.png\">", "C:\\d\\x.mdx", "dict-iframe-0");
  const std::string expected =
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\">\n"
      "<link rel=\"stylesheet\" href=\"mdx://localhost/static/custom.css\">\n"
      "<link rel=\"stylesheet\" href=\"mdx://localhost/static/entry.css\">\n"
      "<base href=\"mdx://141d852966684a423e858dc2dfaa9f9b/mdd/C%3A%5Cd%5Cx%2Emdx/\">\n"
      "<script defer src=\"mdx://localhost/static/entry.js\"></script>\n"
      "<script defer src=\"mdx://localhost/static/selection.js\"></script>\n"
      "</head>\n"
      "<body data-iframe-id=\"dict-iframe-0\">\n"
      "<div id=\"mdx-content\"><img src=\"a.png\">";
  EXPECT_EQ(page, expected);
}

// An element that never closes (a comment, a text area, a script, a style block, plaintext)
// takes in the rest of the document, so nothing of the page's own may follow the record: its
// scripts load from the head, deferred, and run once whatever the record holds is parsed.
TEST(RenderEntryPageTest, NothingOfThePageFollowsARecordThatNeverCloses) {
  const std::string_view records[] = {
      "<p>a</p><!-- never closed",   "<p>a</p><textarea>never closed", "<p>a</p><SCRIPT>never closed",
      "<p>a</p><style>never closed", "<p>a</p><plaintext>never closed",
  };
  const std::string scripts =
      "<script defer src=\"mdx://localhost/static/entry.js\"></script>\n"
      "<script defer src=\"mdx://localhost/static/selection.js\"></script>\n"
      "</head>\n";
  for (std::string_view record : records) {
    SCOPED_TRACE(record);
    const std::string page = render_entry_page(record, "d", "f");
    const std::size_t at = page.find(record);  // nothing in these records to rewrite
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.substr(at + record.size()), "");
    const std::size_t head_end = page.find("</head>\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_LT(head_end, at);
    EXPECT_EQ(page.substr(head_end + 8 - scripts.size(), scripts.size()), scripts);
  }
}

TEST(RenderEntryPageTest, EncodesTheDictionaryIdAndEscapesTheIframeId) {
  const std::string page = render_entry_page("", "/home/u/词典 a-b_c.~.mdx", "x\"><script>'&");
  EXPECT_NE(page.find("<base href=\"" + dictionary_origin("/home/u/词典 a-b_c.~.mdx") +
                      "/mdd/%2Fhome%2Fu%2F%E8%AF%8D%E5%85%B8%20a%2Db%5Fc%2E%7E%2Emdx/\">\n"),
            std::string::npos);
  EXPECT_NE(page.find("<body data-iframe-id=\"x&quot;&gt;&lt;script&gt;&#x27;&amp;\">\n"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("<div id=\"mdx-content\">"));
}


// The shared expressions are built on first use. Run in a fresh process (the threadsafe death
// test style re-runs this test alone), so that eight threads really race on that first use.
void race_on_first_use() {
  const std::string record =
      "<img src=\"/a.png\"><p style=\"b:url(/c.png)\"></p><style>@import '/d.css';</style>";
  const std::string expected =
      "<img src=\"a.png\"><p style=\"b:url(c.png)\"></p><style>@import 'd.css';</style>";
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < 50; ++i) {
        bool ok = (t % 2 == 0) ? rewrite_record(record) == expected
                               : rewrite_css_urls("x{y:url( /z.png )}") == "x{y:url(z.png)}";
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::_Exit(failures.load() == 0 ? 0 : 1);
}

TEST(EntryPageDeathTest, SharedExpressionsSurviveConcurrentFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(race_on_first_use(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillory

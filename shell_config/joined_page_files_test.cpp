#include "shell_config/joined_page_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quillory {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

std::string index_html() {
  std::ifstream in(std::string(QUILLORY_SOURCE_DIR) + "/pages/index.html", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(PageLoadsTest, ScriptsAndSheetsInDocumentOrder) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
    std::vector<std::string> sheets;
  };
  const Case cases[] = {
      {R"(<head><link rel="stylesheet" href="a.css"><script src="a.js"></script>
          <link rel="stylesheet" href="b.css"></head><body><script src="b.js"></script></body>)",
       {"a.js", "b.js"}, {"a.css", "b.css"}},
      // An inline script loads nothing; an empty src neither.
      {R"(<script>var x = 1;</script><script src=""></script><script src="y.js"></script>)",
       {"y.js"}, {}},
      // Commented out, nothing.
      {R"(<!-- <script src="old.js"></script> <link rel="stylesheet" href="old.css"> --><script src="new.js"></script>)",
       {"new.js"}, {}},
      // Attributes in any order, any quotes, names in any letter case; rel is a list of tokens.
      {R"(<SCRIPT defer SRC='c.js'></SCRIPT><link href=c.css REL="Preload StyleSheet"><script type="text/javascript" src="d.js"></script>)",
       {"c.js", "d.js"}, {"c.css"}},
      // Other links are no sheets.
      {R"(<link rel="icon" href="i.png"><link rel="stylesheets" href="x.css"><link href="y.css"><link rel="stylesheet">)",
       {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const PageLoads loads = page_loads(c.html);
    EXPECT_THAT(loads.scripts, ElementsAreArray(c.scripts));
    EXPECT_THAT(loads.sheets, ElementsAreArray(c.sheets));
  }
}

TEST(PageLoadsTest, TheMainPagesOwnScriptsLeaveOutTheBridgesOnly) {
  const PageLoads loads{{"base.js", "selection.js", "deskhost-bridge.js", "search.js", "entry.js"}, {}};
  EXPECT_THAT(own_scripts(loads), ElementsAre("base.js", "search.js", "entry.js"));
}

// The joined files follow index.html: a script or a sheet it gains joins them in its place.
TEST(PageLoadsTest, ANewFileInIndexHtmlJoinsInItsPlace) {
  const std::string html = index_html();
  const PageLoads before = page_loads(html);
  std::vector<std::string> scripts = own_scripts(before);
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts.front(), "base.js");

  std::string changed = html;
  const std::string second = "<script src=\"" + scripts[1] + "\"></script>";
  ASSERT_NE(changed.find(second), std::string::npos);
  changed.insert(changed.find(second), "<script src=\"between.js\"></script>\n");
  changed.insert(changed.find("</body>"), "<script src=\"last.js\"></script>\n");
  changed.insert(changed.find("</head>"), "<link rel=\"stylesheet\" href=\"last.css\">\n");
  const PageLoads after = page_loads(changed);

  scripts.insert(scripts.begin() + 1, "between.js");
  scripts.push_back("last.js");
  EXPECT_THAT(own_scripts(after), ElementsAreArray(scripts));
  std::vector<std::string> sheets = before.sheets;
  ASSERT_FALSE(sheets.empty());
  EXPECT_EQ(sheets.front(), "base.css");
  sheets.push_back("last.css");
  EXPECT_THAT(after.sheets, ElementsAreArray(sheets));
}

TEST(JoinTextsTest, EachTextEndsWithALineBreak) {
  struct Case {
    std::vector<std::string> texts;
    std::string joined;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a\n", "b\n"}, "a\nb\n"},
      {{"// a", "b();"}, "// a\nb();\n"},  // the comment does not take in b();
      {{"", "x\r\n", "y"}, "x\r\ny\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.texts));
    EXPECT_EQ(join_texts(c.texts), c.joined);
  }
}

}  // namespace
}  // namespace quillory

#include "app/core/content_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillory {
namespace {

TEST(PageFileContentTypeTest, ByTheExactTextAfterTheLastDot) {
  struct Case {
    std::string name;
    std::string type;
  };
  const Case cases[] = {
      {"/index.html", kHtmlContentType},
      {"/deskhost-bridge.js", kJavascriptContentType},
      {"entry.css", kCssContentType},
      {"/INDEX.HTML", kOctetStream},
      {"/a.js.map", kOctetStream},
      {"/noext", kOctetStream},
      {"", kOctetStream},
  };
  for (const Case& c : cases) EXPECT_EQ(page_file_content_type(c.name), c.type) << c.name;
}

TEST(ResourceContentTypeTest, UsesTheCssRuleThenThePlatformTable) {
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {
      {"a.CSS?x", kCssContentType},
      {"style/main.css", kCssContentType},
      {"x.css?v=2.png", kCssContentType},
      {"img/logo.PNG", "image/png"},
      {"snd\\word.mp3", "audio/mpeg"},
      {"a.png?x.css", "image/png"},
      {"README", kOctetStream},
      {".htaccess", kOctetStream},
      {"dir.d/noext", kOctetStream},
      {"a/..", kOctetStream},
      {"trailing.", kOctetStream},
      {"x.no-such-extension-here", kOctetStream},
  };
  for (const Case& c : cases) EXPECT_EQ(resource_content_type(c.path), c.type) << c.path;
}

TEST(PathExtensionTest, TakesTheLastComponentsTextAfterItsLastDot) {
  EXPECT_EQ(path_extension("a/b.tar.gz"), "gz");
  EXPECT_EQ(path_extension("a.d\\b"), std::nullopt);
  EXPECT_EQ(path_extension("..x"), "x");
  EXPECT_EQ(path_extension(".."), std::nullopt);
  EXPECT_EQ(path_extension(".hidden"), std::nullopt);
}

}  // namespace
}  // namespace quillory

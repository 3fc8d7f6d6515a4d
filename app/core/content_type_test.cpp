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
      {"fonts/Song.OTF", "font/otf"},  // not the office template the platform's table names
  };
  for (const Case& c : cases) EXPECT_EQ(resource_content_type(c.path), c.type) << c.path;
}

TEST(IsPageResourceTypeTest, PicturesSoundsVideosFontsStyleSheetsScriptsAndPagesOnly) {
  struct Case {
    std::string path;
    bool page_resource;
  };
  const Case cases[] = {
      {"a.png", true},   {"a.JPG", true},     {"a.svg", true},   {"a.gif", true},   {"a.webp", true},
      {"a.mp3", true},   {"a.spx", true},     {"a.wav", true},   {"a.ogg", true},   {"a.mp4", true},
      {"a.webm", true},  {"a.ttf", true},     {"a.otf", true},   {"a.woff", true},  {"a.woff2", true},
      {"a.css", true},   {"a.js", true},      {"a.html", true},  {"a.htm", true},   {"a.xhtml", true},
      {"a.txt", false},  {"a.json", false},   {"a.log", false},  {"a.pem", false},  {"a.key", false},
      {"id_rsa", false}, {".bashrc", false},  {"a.xml", false},  {"a.pdf", false},  {"a.md", false},
      {"a.db", false},   {"a.mdx", false},    {"a.sh", false},   {"a.zip", false},  {"a.csv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_page_resource_type(resource_content_type(c.path)), c.page_resource)
        << c.path << " " << resource_content_type(c.path);
  }
  // Only whole kinds and whole types count.
  for (const char* type : {"image/", "image", "text/cssx", "text/plain; charset=utf-8", "", "application/json"}) {
    EXPECT_FALSE(is_page_resource_type(type)) << type;
  }
  EXPECT_TRUE(is_page_resource_type("text/css; charset=utf-8"));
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

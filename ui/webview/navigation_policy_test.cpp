#include "ui/webview/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::shell {
namespace {

constexpr char kPage[] = "quillory://localhost/index.html";

TEST(NavigationPolicyTest, ThePageSchemeShowsOnlyTheMainPageLoadedByTheShellOrByItself) {
  struct Case {
    const char* uri;
    NavigationCause cause;
    bool allowed;
  };
  const Case cases[] = {
      {kPage, NavigationCause::kShell, true},
      {kPage, NavigationCause::kReload, true},
      {kPage, NavigationCause::kHistory, true},
      {"quillory://localhost/index.html#top", NavigationCause::kReload, true},
      // A frame's script or a link that targets the top frame.
      {kPage, NavigationCause::kOther, false},
      {"quillory://localhost/style.css", NavigationCause::kOther, false},
      {"quillory://localhost/style.css", NavigationCause::kShell, false},
      {"quillory://localhost/nowhere.html", NavigationCause::kOther, false},
      {"quillory://localhost/nowhere.html", NavigationCause::kReload, false},
      {"quillory://localhost/index.html?again=1", NavigationCause::kReload, false},
      {"quillory://localhost/", NavigationCause::kHistory, false},
      {"quillory://elsewhere/index.html", NavigationCause::kReload, false},
      {"QUILLORY://localhost/style.css", NavigationCause::kOther, false},
      {"Quillory:/index.html", NavigationCause::kOther, false},
      // Entry pages and what they link to: the frames' own (the top frame's is refused at its
      // response).
      {"mdx://localhost/entry/a?ifid=dict-iframe-0&idx=0&k=a", NavigationCause::kOther, true},
      {"mdx://localhost/static/entry.css", NavigationCause::kOther, true},
      {"https://example.org/", NavigationCause::kOther, true},
      {"about:blank", NavigationCause::kOther, true},
      {"quillorys://localhost/style.css", NavigationCause::kOther, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allows_navigation(c.uri, c.cause, kPage), c.allowed) << c.uri << " cause " << static_cast<int>(c.cause);
  }
}

TEST(NavigationPolicyTest, TheTopFrameShowsOnlyTheMainPage) {
  EXPECT_TRUE(allows_top_document(kPage, kPage));
  EXPECT_TRUE(allows_top_document(std::string(kPage) + "#x", kPage));
  for (const char* uri : {"quillory://localhost/style.css", "quillory://localhost/index.html?x",
                          "quillory://localhost/index.htm", "mdx://localhost/static/custom.css",
                          "about:blank", "", "quillory://localhost/index.html/"}) {
    EXPECT_FALSE(allows_top_document(uri, kPage)) << uri;
  }
}

}  // namespace
}  // namespace quillory::shell

#include "ui/webview/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(NavigationPolicyTest, AFrameLeavesTheProgramsSchemesOnlyByTheUsersClickToTheWebOrMail) {
  const std::vector<std::string> own = {"quillory", "mdx"};
  struct Case {
    const char* uri;
    bool by_script;  // allowed without the user's click
    bool by_click;
  };
  const Case cases[] = {
      // The dictionaries' pages, the page scheme (under its own rule) and a frame's own documents.
      {"mdx://5e1c59aa6a65be51dfee163f138632e5/entry/x?idx=0", true, true},
      {"MDX://localhost/static/entry.css", true, true},
      {"quillory://localhost/index.html", true, true},
      {"about:blank", true, true},
      {"about:srcdoc", true, true},
      {"About:blank", true, true},
      // The web and mail: only a user's click.
      {"http://127.0.0.1:8000/?d=secret", false, true},
      {"https://example.org/", false, true},
      {"HTTPS://Example.org/", false, true},
      {"mailto:a@b.c", false, true},
      // Anything else: never.
      {"https:///path", false, false},
      {"ws://127.0.0.1/", false, false},
      {"data:text/html,<script>fetch('http://x')</script>", false, false},
      {"blob:mdx://5e1c59aa6a65be51dfee163f138632e5/1", false, false},
      {"file:///etc/passwd", false, false},
      {"mdxs://localhost/", false, false},
      {"md://localhost/", false, false},
      {"quillory2://localhost/", false, false},
      {"", false, false},
      {"mdx", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allows_leaving_own_schemes(c.uri, /*user_click=*/false, own), c.by_script) << c.uri;
    EXPECT_EQ(allows_leaving_own_schemes(c.uri, /*user_click=*/true, own), c.by_click) << c.uri;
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

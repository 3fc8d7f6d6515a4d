#include "ui/webview/new_window_policy.h"

#include <gtest/gtest.h>

namespace quillory::shell {
namespace {

using std::chrono::milliseconds;

TEST(NewWindowPolicyTest, OnlyWebAndMailAddressesAUserClickedOpenWithTheDefaultProgram) {
  struct Case {
    const char* uri;
    NewWindowAnswer clicked;
  };
  const Case cases[] = {
      {"http://example.org/", NewWindowAnswer::kOpenWithDefaultProgram},
      {"https://example.org/wiki/Word?x=1#s2", NewWindowAnswer::kOpenWithDefaultProgram},
      {"HTTPS://Example.org/", NewWindowAnswer::kOpenWithDefaultProgram},
      {"mailto:editor@example.org?subject=%E8%AF%8D", NewWindowAnswer::kOpenWithDefaultProgram},
      {"MAILTO:editor@example.org", NewWindowAnswer::kOpenWithDefaultProgram},
      // An entry's own resources, the page scheme, local files and programs' own schemes.
      {"mdx://localhost/mdd/%2Fd%2Fa.mdx/page.html", NewWindowAnswer::kRefuseAddress},
      {"quillory://localhost/index.html", NewWindowAnswer::kRefuseAddress},
      {"file:///etc/passwd", NewWindowAnswer::kRefuseAddress},
      {"ftp://example.org/", NewWindowAnswer::kRefuseAddress},
      {"javascript:alert(1)", NewWindowAnswer::kRefuseAddress},
      {"data:text/html,<p>x</p>", NewWindowAnswer::kRefuseAddress},
      {"about:blank", NewWindowAnswer::kRefuseAddress},
      {"steam://run/1", NewWindowAnswer::kRefuseAddress},
      // Web addresses without a host, and what is no address at all.
      {"http:example.org", NewWindowAnswer::kRefuseAddress},
      {"https:///path", NewWindowAnswer::kRefuseAddress},
      {"", NewWindowAnswer::kRefuseAddress},
      {"example.org", NewWindowAnswer::kRefuseAddress},
  };
  for (const Case& c : cases) {
    NewWindowPolicy policy;
    // Without a user's click nothing opens, whatever the address.
    EXPECT_EQ(policy.answer(c.uri, false, NewWindowPolicy::Clock::time_point{}), NewWindowAnswer::kRefuseWithoutClick)
        << c.uri;
    EXPECT_EQ(policy.answer(c.uri, true, NewWindowPolicy::Clock::time_point{}), c.clicked) << c.uri;
  }
}

TEST(NewWindowPolicyTest, OneClickOpensOneAddress) {
  NewWindowPolicy policy;
  const NewWindowPolicy::Clock::time_point click{milliseconds(50000)};
  // Refusals do not count as an address opened.
  EXPECT_EQ(policy.answer("https://example.org/", false, click), NewWindowAnswer::kRefuseWithoutClick);
  EXPECT_EQ(policy.answer("file:///etc/passwd", true, click), NewWindowAnswer::kRefuseAddress);
  EXPECT_EQ(policy.answer("https://example.org/1", true, click), NewWindowAnswer::kOpenWithDefaultProgram);
  // The link clicked twice at once.
  EXPECT_EQ(policy.answer("https://example.org/2", true, click), NewWindowAnswer::kRefuseSameClick);
  EXPECT_EQ(policy.answer("https://example.org/3", true, click + milliseconds(999)), NewWindowAnswer::kRefuseSameClick);
  // The user's next click.
  EXPECT_EQ(policy.answer("mailto:a@example.org", true, click + milliseconds(1000)),
            NewWindowAnswer::kOpenWithDefaultProgram);
  EXPECT_EQ(policy.answer("https://example.org/4", true, click + milliseconds(1500)),
            NewWindowAnswer::kRefuseSameClick);
}

}  // namespace
}  // namespace quillory::shell

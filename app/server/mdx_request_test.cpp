#include "app/server/mdx_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quillory {
namespace {

TEST(MdxRequestTest, KeepsThePathEncodedAndTakesTheTextAfterTheFirstQuestionMark) {
  struct Case {
    std::string uri;
    std::string host;
    std::string path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"mdx://localhost/entry/%2Fd%2Fa.mdx?idx=1&k=a?b", "localhost", "/entry/%2Fd%2Fa.mdx", "idx=1&k=a?b"},
      {"mdx://localhost", "localhost", "/", std::nullopt},
      {"mdx://localhost?x", "localhost", "/", "x"},
      {"mdx://localhost/static/app.js", "localhost", "/static/app.js", std::nullopt},
      {"mdx://ab12/mdd/x/a.png?", "ab12", "/mdd/x/a.png", ""},
      {"mdx://AB12:80/mdd/x/a.png#top", "AB12:80", "/mdd/x/a.png", std::nullopt},
      {"mdx://u@ab12/x", "u@ab12", "/x", std::nullopt},
      {"mdx:///x", "", "/x", std::nullopt},
      {"mdx:/entry/x", "", "/entry/x", std::nullopt},
      {"/mdd/C:/x", "", "/mdd/C:/x", std::nullopt},
  };
  for (const Case& c : cases) {
    const MdxRequest target = MdxRequest::parse(c.uri);
    EXPECT_EQ(target.host, c.host) << c.uri;
    EXPECT_EQ(target.path, c.path) << c.uri;
    EXPECT_EQ(target.query, c.query) << c.uri;
  }
}

TEST(ParseQueryMapTest, SplitsDecodesAndKeepsTheLastValue) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string query;
    Map map;
  };
  const Case cases[] = {
      {"k=a=b", {{"k", "a=b"}}},
      {"k=a+b", {{"k", "a+b"}}},
      {"k=%E4%BD%A0", {{"k", "你"}}},
      {"k=%e4%bd%a0", {{"k", "你"}}},
      {"k=%ZZ&j=%4", {{"k", "%ZZ"}, {"j", "%4"}}},
      {"k=1&k=2", {{"k", "2"}}},
      {"a=1&", {{"a", "1"}, {"", ""}}},
      {"", {{"", ""}}},
      {"flag&K=x", {{"flag", ""}, {"K", "x"}}},
      {"%6B=v", {{"k", "v"}}},
      {"k=%FF%41", {{"k", "\xEF\xBF\xBD" "A"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_query_map(c.query), c.map) << c.query;
}

TEST(MdxRequestTest, ItsDictionaryIdIsTheIdTheRouteReads) {
  struct Case {
    std::string uri;
    std::string id;
  };
  const Case cases[] = {
      {"mdx://localhost/entry/%2Fd%2Fa.mdx?idx=1&k=x", "/d/a.mdx"},
      {"mdx://localhost/entry/", ""},
      {"mdx://localhost/mdd/%2Fd%2Fa.mdx/img/a.png", "/d/a.mdx"},
      {"mdx://localhost/mdd/%2Fd%2Fa.mdx", "/d/a.mdx"},
      {"mdx://localhost/mdd/", ""},
      {"mdx://localhost/static/entry.js", ""},
      {"mdx://localhost/Entry/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MdxRequest::parse(c.uri).dict_id, c.id) << c.uri;
}

TEST(MdxRequestTest, ChoosesTheRouteByItsCaseSensitivePrefix) {
  struct Case {
    std::string uri;
    MdxRoute route;
    std::string rest;
  };
  const Case cases[] = {
      {"mdx://localhost/static/app.js?v=1", MdxRoute::kStatic, "app.js"},
      {"mdx://h/entry/%2Fd%2Fa.mdx?idx=1", MdxRoute::kEntry, "%2Fd%2Fa.mdx"},
      {"mdx://h/mdd/%2Fd%2Fa.mdx/img/a.png", MdxRoute::kResource, "%2Fd%2Fa.mdx/img/a.png"},
      {"mdx://h/Static/app.js", MdxRoute::kUnknown, ""},
      {"mdx://h/entry", MdxRoute::kUnknown, ""},
      {"mdx://h/", MdxRoute::kUnknown, ""},
  };
  for (const Case& c : cases) {
    const MdxRequest request = MdxRequest::parse(c.uri);
    EXPECT_EQ(request.route, c.route) << c.uri;
    EXPECT_EQ(request.rest, c.rest) << c.uri;
  }
}

}  // namespace
}  // namespace quillory

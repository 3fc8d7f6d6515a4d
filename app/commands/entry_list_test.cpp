#include "app/commands/entry_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recording_app_handle.h"

namespace quillory {
namespace {

using nlohmann::json;

std::unique_ptr<AppState> make_state(AppConfig config = {}) {
  return std::make_unique<AppState>("/tmp", std::move(config), VariantTable{}, "/dev/null");
}

class ShowEntryTest : public testing::Test {
 protected:
  ShowEntryTest() : state_(make_state()) {
    *state_->results.lock() = {
        SearchResult{"a b", {{"/d/first.mdx", "First", 7}, {"D:\\x\\y.mdx", "Y", 42}}},
        SearchResult{"中", {{"C:\\d\\a b.mdx", "AB", -1}}},
        SearchResult{"empty", {}},
    };
  }

  // The setContent argument of one show_entry call; null when nothing was sent.
  json show(uint64_t index) {
    app_.clear();
    show_entry(*state_, app_, index);
    std::vector<RecordingAppHandle::JsCallRecord> calls = app_.js_calls();
    if (calls.empty()) return json();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fn, "setContent");
    EXPECT_EQ(calls[0].args.size(), 1u);
    return calls[0].args[0];
  }

  std::unique_ptr<AppState> state_;
  RecordingAppHandle app_;
};

TEST_F(ShowEntryTest, OneUrlPerSourceInOrder) {
  json entries = show(0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["dict_name"], "First");
  EXPECT_EQ(entries[0]["url"],
            "mdx://4c5305838966ec37e32cdf8482bdb5ba/entry/%2Fd%2Ffirst%2Emdx?ifid=dict-iframe-0&idx=7&k=a%20b");
  EXPECT_EQ(entries[1]["dict_name"], "Y");
  EXPECT_EQ(entries[1]["url"],
            "mdx://40116833807ea6ff13788dbe71e9edf3/entry/D%3A%5Cx%5Cy%2Emdx?ifid=dict-iframe-1&idx=42&k=a%20b");
  EXPECT_THAT(app_.only_js_call_payload().value_or(""),
              testing::HasSubstr("{\"dict_name\":\"First\",\"url\":"));
}

TEST_F(ShowEntryTest, NegativeIndexAndNonAsciiKey) {
  json entries = show(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["url"],
            "mdx://3a92273d8cdee777a93237a539407ffc/entry/C%3A%5Cd%5Ca%20b%2Emdx?ifid=dict-iframe-0&idx=-1&k=%E4%B8%AD");
}

TEST_F(ShowEntryTest, EmptySourcesAndOutOfRange) {
  EXPECT_EQ(show(2), json::array());
  EXPECT_TRUE(show(3).is_null());
  EXPECT_TRUE(show(UINT64_MAX).is_null());
  state_->results.lock()->clear();
  EXPECT_TRUE(show(0).is_null());
}

TEST_F(ShowEntryTest, HighlightOnlyAfterANonEmptyFullTextQuery) {
  struct Case {
    std::optional<AdvancedQuery> query;
    std::string suffix;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {AdvancedQuery{"a.b 中", "fulltext"}, "&hl=a%2Eb%20%E4%B8%AD"},
      {AdvancedQuery{"a", "entry"}, ""},
      {AdvancedQuery{"a", "FullText"}, ""},
      {AdvancedQuery{"", "fulltext"}, ""},
  };
  for (const Case& c : cases) {
    *state_->last_advanced_query.lock() = c.query;
    json entries = show(0);
    ASSERT_EQ(entries.size(), 2u);
    for (const json& entry : entries) {
      const std::string url = entry["url"];
      EXPECT_EQ(url.substr(url.find("&k=a%20b") + 8), c.suffix) << (c.query ? c.query->scope : "-");
    }
  }
}

TEST(EntryUrlTest, Template) {
  EXPECT_EQ(entry_url("/x.mdx", 12, 0, "k", "&hl=p"),
            "mdx://934e34d0556f397089d2d14c3e63c4d9/entry/%2Fx%2Emdx?ifid=dict-iframe-12&idx=0&k=k&hl=p");
}

}  // namespace
}  // namespace quillory

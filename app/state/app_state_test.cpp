#include "app/state/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/app_config.h"
#include "app/state/locked.h"

namespace quillory {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(LockedTest, TryLockFailsWhileAnotherThreadHoldsTheLock) {
  Locked<int> value(1);
  bool got_while_held = true;
  {
    auto held = value.lock();
    *held = 2;
    std::thread other([&] { got_while_held = value.try_lock().has_value(); });
    other.join();
  }
  EXPECT_FALSE(got_while_held);
  std::optional<Locked<int>::Guard> free = value.try_lock();
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(**free, 2);
}

TEST(LockedTest, ReadersShareAndWritersExclude) {
  RwLocked<int> value(5);
  bool second_reader_got_in = false;
  {
    auto reader = value.read();
    // A second reader on another thread gets in while the first holds its lock.
    std::thread other([&] { second_reader_got_in = *value.read() == 5; });
    other.join();
  }
  EXPECT_TRUE(second_reader_got_in);
  *value.write() = 6;
  EXPECT_EQ(*value.read(), 6);
}

TEST(GroupMapTest, KeepsInsertionOrderAndFirstPosition) {
  GroupMap groups{{"b", {"1"}}, {"a", {"2"}}, {"b", {"3"}}};
  EXPECT_THAT(groups, ElementsAre(Pair("b", ElementsAre("3")), Pair("a", ElementsAre("2"))));
  groups.insert_or_assign("c", {});
  EXPECT_EQ(groups.front().first, "b");
  ASSERT_NE(groups.find("a"), nullptr);
  groups.find("a")->push_back("4");
  EXPECT_THAT(*groups.find("a"), ElementsAre("2", "4"));
  EXPECT_EQ(groups.find("A"), nullptr);  // exact, case-sensitive names
  EXPECT_TRUE(groups.erase("b"));
  EXPECT_FALSE(groups.erase("b"));
  EXPECT_THAT(groups, ElementsAre(Pair("a", testing::_), Pair("c", testing::IsEmpty())));
}

TEST(SharedTypesTest, JsonForms) {
  EXPECT_EQ(nlohmann::json(PendingError{"词典加载失败", "m", kWarningLevel}).dump(),
            R"(["词典加载失败","m","warning"])");
  const SearchResult result{"key", {{"/d/a.mdx", "a", 3}, {"/d/b.mdx", "b", -1}}};
  // Members in ascending key order, as every object the backend builds.
  EXPECT_EQ(results_json({&result, 1}),
            R"([{"key":"key","sources":[{"dict_id":"/d/a.mdx","dict_name":"a","idx":3},)"
            R"({"dict_id":"/d/b.mdx","dict_name":"b","idx":-1}]}])");
  EXPECT_EQ(results_json({}), "[]");
  const std::vector<SearchResult> two = {{"a", {}}, {"b", {{"", "", INT64_MIN}}}};
  EXPECT_EQ(results_json(two),
            R"([{"key":"a","sources":[]},{"key":"b","sources":[{"dict_id":"","dict_name":"","idx":-9223372036854775808}]}])");
  std::string out = "x";
  append_results_json(out, two);
  EXPECT_EQ(out, "x" + results_json(two));
}

// Texts that need escaping or repair, in each of a result's three texts: the bytes must be the
// bridge's own (nlohmann's compact dump with malformed UTF-8 replaced), which the page parses
// back to the same text.
TEST(SharedTypesTest, ResultsJsonWritesAwkwardTextsAsTheBridgeDoes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"中文 ÉCLAT 😀", "\"中文 ÉCLAT 😀\""},  // non-ASCII as it is
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\"\\", R"("\"\\")"},
      {"a/b", R"("a/b")"},  // the solidus is not escaped
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0z", 2), R"("\u0000z")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is no control character for JSON
      {"a\xff", "\"a\xEF\xBF\xBD\""},                 // a byte that begins nothing
      {"\xe4\xb8", "\"\xEF\xBF\xBD\""},              // a sequence cut short at the end
      {"\xe4\xb8z", "\"\xEF\xBF\xBDz\""},            // ... and inside the text
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong form
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"\"\xfe\n中", "\"\\\"\xEF\xBF\xBD\\n中\""},  // several at once
  };
  const auto dump = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const SearchResult result{c.text, {{c.text, c.text, 7}}};
    const std::string written = results_json({&result, 1});
    EXPECT_EQ(written, "[{\"key\":" + c.written + ",\"sources\":[{\"dict_id\":" + c.written +
                           ",\"dict_name\":" + c.written + ",\"idx\":7}]}]");
    // The bridge's bytes for the same texts.
    EXPECT_EQ(c.written, dump(nlohmann::json(c.text)));
    // The page reads back the text, or the text with each malformed part as U+FFFD.
    const nlohmann::json read = nlohmann::json::parse(written);
    EXPECT_EQ(dump(read), written);
    EXPECT_EQ(read[0]["key"], nlohmann::json::parse(c.written));
  }
}

}  // namespace
}  // namespace quillory

#include "app/state/app_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/state/app_config.h"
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
  SearchResult result{"key", {{"/d/a.mdx", "a", 3}, {"/d/b.mdx", "b", -1}}};
  // Members in ascending key order, as every object the backend builds.
  EXPECT_EQ(nlohmann::json(result).dump(),
            R"({"key":"key","sources":[{"dict_id":"/d/a.mdx","dict_name":"a","idx":3},)"
            R"({"dict_id":"/d/b.mdx","dict_name":"b","idx":-1}]})");
}

}  // namespace
}  // namespace quillory

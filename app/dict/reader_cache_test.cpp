#include "app/dict/reader_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Every thread starts with an empty reader cache, so each case runs on a fresh one.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

std::string write_dict(const fixtures::TempDir& dir, const std::string& name,
                       std::vector<fixtures::Entry> entries) {
  fixtures::DictDescription desc;
  desc.entries = std::move(entries);
  std::string path = dir.file(name);
  auto written = fixtures::write_mdx(path, desc);
  EXPECT_TRUE(written.has_value()) << name;
  return path;
}

std::unique_ptr<AppState> make_state(const fixtures::TempDir& dir, AppConfig config = {}) {
  return std::make_unique<AppState>(dir.path(), std::move(config), VariantTable{},
                                    dir.file("quillory.log"));
}

// Changes the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(OpenDictReaderTest, ReportsPathsWithoutFileUrlAndLibraryFailures) {
  fixtures::TempDir dir;
  auto relative = open_dict_reader("rel/a.mdx");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "无法转换为文件 URL: rel/a.mdx");

  const std::string missing = dir.file("missing.mdx");
  auto failed = open_dict_reader(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("打开词典失败 " + missing + ": "));
  EXPECT_GT(failed.error().size(), ("打开词典失败 " + missing + ": ").size());

  const std::string good = write_dict(dir, "a dict.mdx", {{"apple", "A"}, {"pear", "P"}});
  auto opened = open_dict_reader(good);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ((*opened)->entry_count(), 2);
}

class ReaderCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    a_ = write_dict(dir_, "a.mdx", {{"a1", "x"}});
    b_ = write_dict(dir_, "b.mdx", {{"b1", "x"}, {"b2", "y"}});
    c_ = write_dict(dir_, "c.mdx", {{"c1", "x"}, {"c2", "y"}, {"c3", "z"}});
  }

  static int64_t count_of(const std::string& id) {
    auto count = with_cached_reader(id, [](mdx::MdxReader& r) { return r.entry_count(); });
    EXPECT_TRUE(count.has_value()) << id;
    return count.value_or(-1);
  }

  fixtures::TempDir dir_;
  std::string a_, b_, c_;
};

TEST_F(ReaderCacheTest, OpensEachIdOncePerThread) {
  on_new_thread([&] {
    ReaderCache& cache = thread_reader_cache();
    EXPECT_EQ(cache.size(), 0u);
    mdx::MdxReader* first = nullptr;
    mdx::MdxReader* second = nullptr;
    ASSERT_TRUE(with_cached_reader(a_, [&](mdx::MdxReader& r) { first = &r; }).has_value());
    ASSERT_TRUE(with_cached_reader(a_, [&](mdx::MdxReader& r) { second = &r; }).has_value());
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.open_count(), 1u);
    EXPECT_EQ(cache.size(), 1u);
  });
  // Another thread has a cache of its own.
  on_new_thread([&] {
    EXPECT_EQ(count_of(a_), 1);
    EXPECT_EQ(thread_reader_cache().open_count(), 1u);
  });
}

TEST_F(ReaderCacheTest, ThirdIdEvictsOneOfTheOtherTwo) {
  on_new_thread([&] {
    ReaderCache& cache = thread_reader_cache();
    EXPECT_EQ(count_of(a_), 1);
    EXPECT_EQ(count_of(b_), 2);
    EXPECT_EQ(count_of(c_), 3);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains(c_));
    EXPECT_NE(cache.contains(a_), cache.contains(b_));
    EXPECT_EQ(cache.open_count(), 3u);

    // The survivor is served without opening; the evicted one is opened again.
    const std::string& kept = cache.contains(a_) ? a_ : b_;
    const std::string& evicted = cache.contains(a_) ? b_ : a_;
    count_of(kept);
    EXPECT_EQ(cache.open_count(), 3u);
    count_of(evicted);
    EXPECT_EQ(cache.open_count(), 4u);
    EXPECT_TRUE(cache.contains(evicted));
    EXPECT_EQ(cache.size(), 2u);
  });
}

// A cache sharing a budget keeps readers beyond two while the budget allows, and the least
// recently used go first once it does not; two caches on one budget count together.
TEST_F(ReaderCacheTest, ABudgetKeepsMoreReadersAndDropsTheLeastRecentlyUsedFirst) {
  const std::string d = write_dict(dir_, "d.mdx", {{"d1", "x"}});
  ReaderBudget budget(3, UINT64_MAX);
  on_new_thread([&] {
    ReaderCache& cache = thread_reader_cache();
    cache.share_budget(&budget);
    count_of(a_);
    count_of(b_);
    count_of(c_);
    EXPECT_EQ(cache.size(), 3u);
    count_of(a_);  // b is now the least recently used
    count_of(d);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.contains(b_));
    EXPECT_TRUE(cache.contains(a_) && cache.contains(c_) && cache.contains(d));
    EXPECT_EQ(budget.readers(), 3u);
    on_new_thread([&] {
      ReaderCache& other = thread_reader_cache();
      other.share_budget(&budget);
      count_of(a_);
      count_of(b_);
      count_of(c_);  // over the budget: down to two here
      EXPECT_EQ(other.size(), 2u);
      EXPECT_FALSE(other.contains(a_));
    });
    EXPECT_EQ(budget.readers(), 3u);  // the other thread's readers closed with it
  });
  EXPECT_EQ(budget.readers(), 0u);

  ReaderBudget none(0, 0);
  on_new_thread([&] {
    ReaderCache& cache = thread_reader_cache();
    cache.share_budget(&none);
    count_of(a_);
    count_of(b_);
    count_of(a_);
    count_of(c_);  // two at least, the least recently used gone
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains(a_) && cache.contains(c_));
  });
}

TEST_F(ReaderCacheTest, FailingOpenLeavesTheCacheAsItWasAndIsNotRemembered) {
  on_new_thread([&] {
    ReaderCache& cache = thread_reader_cache();
    count_of(a_);
    count_of(b_);
    const std::string late = dir_.file("late.mdx");
    bool ran = false;
    auto failed = with_cached_reader(late, [&](mdx::MdxReader&) { ran = true; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), StartsWith("打开词典失败 " + late + ": "));
    EXPECT_FALSE(ran);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.contains(a_));
    EXPECT_TRUE(cache.contains(b_));
    EXPECT_EQ(cache.open_count(), 2u);

    write_dict(dir_, "late.mdx", {{"l1", "x"}});
    EXPECT_EQ(count_of(late), 1);
    EXPECT_TRUE(cache.contains(late));
  });
}

TEST_F(ReaderCacheTest, AnActionsOwnResultComesBackAsTheOneResult) {
  on_new_thread([&] {
    auto failing = [](mdx::MdxReader&) -> TextResult<int64_t> { return Err(std::string("no such entry")); };
    auto counting = [](mdx::MdxReader& r) -> TextResult<int64_t> { return r.entry_count(); };
    static_assert(std::is_same_v<decltype(with_cached_reader(a_, failing)), TextResult<int64_t>>);

    TextResult<int64_t> failed = with_cached_reader(a_, failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no such entry");
    TextResult<int64_t> counted = with_cached_reader(b_, counting);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, 2);
    // A dictionary that does not open fails the same way, with the opening error.
    const std::string missing = dir_.file("missing.mdx");
    TextResult<int64_t> unopened = with_cached_reader(missing, counting);
    ASSERT_FALSE(unopened.has_value());
    EXPECT_THAT(unopened.error(), StartsWith("打开词典失败 " + missing + ": "));
  });
}

TEST_F(ReaderCacheTest, NestedUseIsRefusedWithoutTouchingTheCache) {
  on_new_thread([&] {
    auto outer = with_cached_reader(a_, [&](mdx::MdxReader& r) {
      auto inner = with_cached_reader(b_, [](mdx::MdxReader&) { return 0; });
      EXPECT_FALSE(inner.has_value());
      if (!inner.has_value()) {
        EXPECT_EQ(inner.error(), kReaderCacheBusy);
      }
      return r.entry_count();
    });
    ASSERT_TRUE(outer.has_value());
    EXPECT_EQ(*outer, 1);
    EXPECT_EQ(thread_reader_cache().size(), 1u);
    // The cache is usable again once the action has returned.
    EXPECT_EQ(count_of(b_), 2);
  });
}

// A thread that lives across the steps of a test, as the pool's workers live across searches:
// each run() executes its body there and waits for it.
class LongLivedThread {
 public:
  LongLivedThread() : thread_([this] { serve(); }) {}
  ~LongLivedThread() {
    run(nullptr);
    thread_.join();
  }
  void run(std::function<void()> body) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool stop = !body;
    body_ = stop ? [] {} : std::move(body);
    stop_ = stop;
    pending_ = true;
    changed_.notify_all();
    if (!stop) changed_.wait(lock, [&] { return !pending_; });
  }

 private:
  void serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return pending_; });
      if (stop_) return;
      body_();
      pending_ = false;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> body_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Writes a new version of a dictionary at its path the way a user's tool would.
void copy_over(const std::string& path, const std::string& from) {
  fs::copy_file(from, path, fs::copy_options::overwrite_existing);  // the same inode, rewritten
}
void move_over(const std::string& path, const std::string& from) {
  fs::copy_file(from, path + ".part");
  fs::rename(path + ".part", path);
}

TEST_F(ReaderCacheTest, ADictionaryReplacedOnDiskIsReadAnewOnEveryThread) {
  const std::string two = write_dict(dir_, "two.mdx", {{"a1", "x"}, {"a2", "y"}});
  const std::string three = write_dict(dir_, "three.mdx", {{"a1", "x"}, {"a2", "y"}, {"a3", "z"}});
  const std::string four = write_dict(dir_, "four.mdx", {{"a1", "x"}, {"a2", "y"}, {"a3", "z"}, {"a4", "w"}});
  using Counts = std::pair<int64_t, int64_t>;
  LongLivedThread first, second;
  const auto counts = [&] {
    int64_t on_first = 0, on_second = 0;
    first.run([&] { on_first = count_of(a_); });
    second.run([&] { on_second = count_of(a_); });
    return std::pair(on_first, on_second);
  };
  EXPECT_EQ(counts(), Counts(1, 1));
  EXPECT_EQ(counts(), Counts(1, 1));  // unchanged: served as cached
  first.run([] { EXPECT_EQ(thread_reader_cache().open_count(), 1u); });

  // A new round (a search, an entry shown) looks at the files again.
  copy_over(a_, two);
  recheck_dictionary_files();
  EXPECT_EQ(counts(), Counts(2, 2));
  move_over(a_, three);
  recheck_dictionary_files();
  EXPECT_EQ(counts(), Counts(3, 3));
  first.run([] { EXPECT_EQ(thread_reader_cache().open_count(), 3u); });

  // Without one, a thread that opens the new files retires the others' readers at once.
  move_over(a_, four);
  on_new_thread([&] { EXPECT_EQ(count_of(a_), 4); });
  EXPECT_EQ(counts(), Counts(4, 4));

  // And a cached reader is looked at again a second after its last look.
  copy_over(a_, two);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(counts(), Counts(2, 2));

  // A file cut short fails to open, and the reader of the old version is not used again.
  fs::resize_file(a_, fs::file_size(a_) / 2);
  recheck_dictionary_files();
  first.run([&] {
    auto count = with_cached_reader(a_, [](mdx::MdxReader& r) { return r.entry_count(); });
    EXPECT_FALSE(count.has_value());
    EXPECT_FALSE(thread_reader_cache().contains(a_));
  });
}

TEST_F(ReaderCacheTest, AnUnreadableResourceFileIsToldOfOncePerVersion) {
  std::vector<std::string> lines;
  std::mutex lines_lock;
  set_unreadable_resource_reporter([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_lock);
    lines.push_back(line);
  });
  fixtures::DictDescription resources;
  resources.entries = {{"\\a.png", "a"}};
  const std::string mdd = fixtures::mdd_path(a_, 2);
  ASSERT_TRUE(fixtures::write_mdd(fixtures::mdd_path(a_), resources).has_value());
  ASSERT_TRUE(fixtures::write_mdd(mdd, resources).has_value());
  ASSERT_TRUE(fixtures::xor_byte(mdd, 6, 0x20).has_value());
  const auto open_on_threads = [&] {
    for (int i = 0; i < 3; ++i) on_new_thread([&] { count_of(a_); });
  };
  open_on_threads();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("资源文件无法读取 " + mdd + ": "));
  EXPECT_THAT(lines[0], HasSubstr("词典 " + a_ + " 的资源文件均未使用"));

  // Another damaged version of the file (cut short now) is told of again, once.
  ASSERT_TRUE(fixtures::truncate_file(mdd, fs::file_size(mdd) - 4).has_value());
  open_on_threads();
  EXPECT_EQ(lines.size(), 2u);
  // Mended, nothing more is said.
  ASSERT_TRUE(fixtures::write_mdd(mdd, resources).has_value());
  open_on_threads();
  EXPECT_EQ(lines.size(), 2u);
  set_unreadable_resource_reporter(nullptr);
}

TEST_F(ReaderCacheTest, LoadDictionaryRecordsTheAbsoluteId) {
  auto state = make_state(dir_);
  ScopedCwd cwd(dir_.path());
  const std::string id = fs::current_path().native() + "/b.mdx";
  on_new_thread([&] {
    auto loaded = load_dictionary(*state, "b.mdx");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, (LoadedDict{id, "b", 2}));
    EXPECT_TRUE(thread_reader_cache().contains(id));
  });
  auto registry = state->loaded_dicts.read();
  ASSERT_EQ(registry->count(id), 1u);
  EXPECT_EQ(registry->at(id), (LoadedDict{id, "b", 2}));
}

TEST_F(ReaderCacheTest, LoadDictionaryReplacesAnEarlierEntry) {
  auto state = make_state(dir_);
  state->loaded_dicts.write()->emplace(b_, LoadedDict{b_, "old", 99});
  on_new_thread([&] { ASSERT_TRUE(load_dictionary(*state, b_).has_value()); });
  EXPECT_EQ(state->loaded_dicts.read()->at(b_), (LoadedDict{b_, "b", 2}));
}

TEST_F(ReaderCacheTest, LoadDictionaryFailuresLeaveTheRegistryAlone) {
  auto state = make_state(dir_);
  on_new_thread([&] {
    const std::string missing = dir_.file("missing.mdx");
    auto gone = load_dictionary(*state, missing);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "文件不存在: " + missing);
    EXPECT_EQ(thread_reader_cache().open_count(), 0u);

    // A directory has metadata and fails to open instead.
    fs::create_directory(dir_.file("folder.mdx"));
    auto folder = load_dictionary(*state, dir_.file("folder.mdx"));
    ASSERT_FALSE(folder.has_value());
    EXPECT_THAT(folder.error(), StartsWith("打开词典失败 " + dir_.file("folder.mdx") + ": "));
  });
  EXPECT_TRUE(state->loaded_dicts.read()->empty());
}

TEST(DictDisplayNameTest, ConfiguredNameThenStemThenId) {
  fixtures::TempDir dir;
  AppConfig config;
  config.all_dicts = {{"/d/empty.mdx", ""}, {"/d/named.mdx", "First"}, {"/d/named.mdx", "Second"}};
  auto state = make_state(dir, config);
  EXPECT_EQ(dict_display_name(*state, "/d/empty.mdx"), "");
  EXPECT_EQ(dict_display_name(*state, "/d/named.mdx"), "First");
  EXPECT_EQ(dict_display_name(*state, "/d/other.v2.mdx"), "other.v2");
  EXPECT_EQ(dict_display_name(*state, "/d/NAMED.mdx"), "NAMED");  // ids are exact text
  EXPECT_EQ(dict_display_name(*state, "/d/.."), "/d/..");
  EXPECT_EQ(dict_display_name(config, "/d/named.mdx"), "First");
}

}  // namespace
}  // namespace quillory

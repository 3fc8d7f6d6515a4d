#include "app/server/mdx_request_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/base/percent_encoding.h"
#include "app/core/log.h"
#include "app/core/mdx_origins.h"
#include "app/dict/reader_cache.h"
#include "app/server/mdx_scheme_server.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// What one request got: the response, and the thread that answered.
struct Answer {
  SchemeResponse response;
  std::thread::id thread;
};

// Collects the answers of requests made through a pool, by URI.
class Answers {
 public:
  SchemeResponder responder(const std::string& uri, std::function<bool()> given_up = {}) {
    return SchemeResponder(
        [this, uri](SchemeResponse response) {
          std::lock_guard<std::mutex> lock(mutex_);
          answers_.emplace(uri, Answer{std::move(response), std::this_thread::get_id()});
          changed_.notify_all();
        },
        std::move(given_up));
  }

  // Waits until `count` answers are in (or fails after a while).
  std::multimap<std::string, Answer> wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= count; }))
        << answers_.size() << " of " << count << " answers";
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::string, Answer> answers_;
};

// Three dictionaries (one with a .mdd) known to the configuration, and a state over them.
class MdxRequestPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    thread_reader_cache().clear();
    fs::create_directories(program_dir());
    for (const char* name : {"A", "B", "C"}) {
      fixtures::DictDescription desc;
      desc.entries = {{"apple", std::string("<p>") + name + " apple</p><img src=\"/pic.png\">"},
                      {"pear", std::string("<p>") + name + " pear</p>"}};
      ASSERT_TRUE(fixtures::write_mdx(dict(name), desc).has_value());
    }
    fixtures::DictDescription resources;
    resources.entries = {{"\\pic.png", "\x89PNG-bytes"}};
    ASSERT_TRUE(fixtures::write_mdd(fixtures::mdd_path(dict("A")), resources).has_value());

    AppConfig config;
    for (const char* name : {"A", "B", "C"}) config.all_dicts.push_back({dict(name), name});
    config.current_group = "默认分组";
    config.groups.insert_or_assign("默认分组", {dict("A"), dict("B"), dict("C")});
    state_ = std::make_shared<AppState>(program_dir(), config, VariantTable{}, program_dir() / kLogFileName);
  }

  void TearDown() override { thread_reader_cache().clear(); }

  fs::path program_dir() const { return fs::path(dir_.path()) / "program"; }
  std::string dict(const std::string& name) const { return (fs::path(dir_.path()) / (name + ".mdx")).native(); }
  std::string entry_uri(const std::string& name, const std::string& query) const {
    return dictionary_origin(dict(name)) + "/entry/" + percent_encode(dict(name)) + "?" + query;
  }
  std::string resource_uri(const std::string& name, const std::string& path) const {
    return dictionary_origin(dict(name)) + "/mdd/" + percent_encode(dict(name)) + "/" + path;
  }

  fixtures::TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(MdxRequestPoolTest, AnswersEveryRequestAsTheServerDoesByteForByte) {
  const std::vector<std::string> uris = {
      entry_uri("A", "ifid=dict-iframe-0&idx=-1&k=apple"), entry_uri("B", "idx=1"),
      entry_uri("C", "k=pear&ifid=x%22"), resource_uri("A", "pic.png"), resource_uri("A", "PIC.PNG"),
      resource_uri("B", "pic.png"),  // none: 404
      "mdx://localhost/static/entry.js", "mdx://localhost/static/custom.css",
      "mdx://localhost/static/nothing.js", "mdx://localhost/elsewhere",
      dictionary_origin("/not/known.mdx") + "/entry/" + percent_encode("/not/known.mdx") + "?k=apple",
  };
  std::map<std::string, SchemeResponse> expected;
  for (const std::string& uri : uris) expected.emplace(uri, handle_mdx_request(*state_, uri));
  thread_reader_cache().clear();

  Answers answers;
  {
    MdxRequestPool pool(state_, 3);
    for (int round = 0; round < 3; ++round) {
      for (const std::string& uri : uris) pool.serve(uri, answers.responder(uri));
    }
    const std::multimap<std::string, Answer> got = answers.wait_for(3 * uris.size());
    ASSERT_EQ(got.size(), 3 * uris.size());
    for (const auto& [uri, answer] : got) {
      SCOPED_TRACE(uri);
      EXPECT_EQ(answer.response.status, expected[uri].status);
      EXPECT_EQ(answer.response.headers, expected[uri].headers);
      EXPECT_EQ(answer.response.body, expected[uri].body);
      EXPECT_NE(answer.thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(thread_reader_cache().size(), 0u) << "the pool's workers keep their own readers";
}

TEST_F(MdxRequestPoolTest, ADictionarysRequestsStayWithOneWorkerAndDictionariesSpreadOverThem) {
  Answers answers;
  MdxRequestPool pool(state_, 3);
  std::vector<std::pair<std::string, std::string>> sent;  // dictionary, uri
  for (int i = 0; i < 6; ++i) {
    for (const std::string name : {"A", "B", "C"}) {
      const std::string uri = i % 2 == 0 ? entry_uri(name, "idx=" + std::to_string(i % 2) + "&n=" + std::to_string(i))
                                         : resource_uri(name, "pic.png?n=" + std::to_string(i));
      sent.emplace_back(name, uri);
      pool.serve(uri, answers.responder(uri));
    }
  }
  const std::multimap<std::string, Answer> got = answers.wait_for(sent.size());
  std::map<std::string, std::set<std::thread::id>> threads_of;
  for (const auto& [name, uri] : sent) {
    auto [first, last] = got.equal_range(uri);
    for (auto it = first; it != last; ++it) threads_of[name].insert(it->second.thread);
  }
  std::set<std::thread::id> all;
  for (const auto& [name, threads] : threads_of) {
    EXPECT_EQ(threads.size(), 1u) << name;
    all.insert(threads.begin(), threads.end());
  }
  EXPECT_EQ(all.size(), 3u) << "three dictionaries on three workers";
}

// The entry pages' style sheets and scripts are answered while every dictionary worker is still
// busy with a dictionary's request.
TEST_F(MdxRequestPoolTest, PageFilesDoNotWaitBehindDictionaries) {
  Answers answers;
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  auto held = [&](const std::string& uri) {
    return SchemeResponder([&, uri, respond = answers.responder(uri)](SchemeResponse response) {
      std::unique_lock<std::mutex> lock(mutex);
      released_changed.wait(lock, [&] { return released; });
      respond(std::move(response));
    });
  };
  {
    MdxRequestPool pool(state_, 2);
    for (const std::string name : {"A", "B", "C"}) pool.serve(entry_uri(name, "idx=0"), held(name));
    pool.serve("mdx://localhost/static/entry.js", answers.responder("entry.js"));
    pool.serve("mdx://localhost/static/custom.css", answers.responder("custom.css"));
    const std::multimap<std::string, Answer> got = answers.wait_for(2);
    EXPECT_EQ(got.count("entry.js"), 1u);
    EXPECT_EQ(got.count("custom.css"), 1u);
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    released_changed.notify_all();
    EXPECT_EQ(answers.wait_for(5).size(), 5u);
  }
}

TEST_F(MdxRequestPoolTest, ARequestGivenUpIsNotServed) {
  Answers answers;
  std::atomic<bool> given_up{true};
  {
    MdxRequestPool pool(state_, 2);
    // A failing entry queues an error when it is served: this one never is.
    pool.serve(entry_uri("A", "k=durian"), answers.responder("given up", [&] { return given_up.load(); }));
    pool.serve(entry_uri("A", "k=pear"), answers.responder("wanted", [] { return false; }));
    const std::multimap<std::string, Answer> got = answers.wait_for(1);
    ASSERT_EQ(got.count("wanted"), 1u);
  }
  EXPECT_EQ(answers.wait_for(0).count("given up"), 0u);
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(MdxRequestPoolTest, StoppingDropsQueuedRequestsUnansweredAndTheirResponders) {
  auto alive = std::make_shared<int>(0);
  std::atomic<int> answered{0};
  {
    MdxRequestPool pool(state_, 1);
    for (int i = 0; i < 200; ++i) {
      pool.serve(resource_uri("A", "pic.png?n=" + std::to_string(i)),
                 SchemeResponder([alive, &answered](SchemeResponse) { answered.fetch_add(1); }));
    }
  }
  // Each request was answered once or dropped, and no responder outlives the pool.
  EXPECT_LE(answered.load(), 200);
  EXPECT_EQ(alive.use_count(), 1);
}

// Entry failures come from several workers at once; one that is waiting in the queue is still
// queued only once.
TEST_F(MdxRequestPoolTest, AFailureReportedFromSeveralThreadsAtOnceIsQueuedOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < 20; ++i) EXPECT_EQ(handle_mdx_request(*state_, entry_uri("B", "k=durian")).status, 404);
      thread_reader_cache().clear();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(take_pending_errors(*state_),
              testing::ElementsAre(PendingError{"词条加载失败", dict("B") + " #-1：未找到词条", "warning"}));
}

}  // namespace
}  // namespace quillory

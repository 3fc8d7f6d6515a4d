#include "app/core/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config_file.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "tests/support/errno_of.h"
#include "tests/fixtures/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

uint64_t ticks_at(uint64_t unix_seconds, uint64_t extra_ticks = 0) {
  return os::kUnixEpochTicks + unix_seconds * os::kTicksPerSecond + extra_ticks;
}

TEST(LogLineTest, WrapsMessageUnchanged) {
  uint64_t t = ticks_at(1709622489);
  EXPECT_EQ(format_log_line(t, "hello"), "[2024-03-05 07:08:09] hello\n");
  EXPECT_EQ(format_log_line(t, ""), "[2024-03-05 07:08:09] \n");
  EXPECT_EQ(format_log_line(t, "a\nb\n"), "[2024-03-05 07:08:09] a\nb\n\n");
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<AppState>(dir_, default_config(), VariantTable{}, dir_ / kLogFileName);
  }
  std::string log_text() {
    os::OsResult<std::string> text = os::read_file(dir_ / kLogFileName);
    EXPECT_EQ(os::errno_of(text), 0);
    return text.value_or("");
  }

  // Logs the message and returns what reached standard error.
  std::string log_capturing_stderr(std::string_view message) {
    testing::internal::CaptureStderr();
    append_log(*state_, message);
    return testing::internal::GetCapturedStderr();
  }

  fixtures::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::shared_ptr<AppState> state_;
};

// "[YYYY-MM-DD hh:mm:ss] " at the start of every stamped line.
const char kStamp[] = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

// The text after a leading "[YYYY-MM-DD hh:mm:ss]", or "<no stamp>".
std::string after_stamp(const std::string& text) {
  static const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])");
  if (text.size() < 21 || !std::regex_match(text.substr(0, 21), stamp)) return "<no stamp>";
  return text.substr(21);
}

TEST_F(LogTest, LineGoesToFileAndTrimmedToStderr) {
  struct Case {
    const char* message;
    const char* in_file;    // after the stamp
    const char* on_stderr;  // after the stamp
  } cases[] = {
      {"hello", " hello\n", " hello\n"},
      {"trailing blanks \u3000 ", " trailing blanks \u3000 \n", " trailing blanks\n"},
      // A name may hold a line feed, other controls or bytes that are not UTF-8: spelled out,
      // the message stays one UTF-8 line.
      {"ends with feed\n", " ends with feed\\n\n", " ends with feed\\n\n"},
      {"导入词典: two\nlines\r (1 条)", " 导入词典: two\\nlines\\r (1 条)\n", " 导入词典: two\\nlines\\r (1 条)\n"},
      {"/d/caf\xE9\x1B.mdx", " /d/caf\\xE9\\x1B.mdx\n", " /d/caf\\xE9\\x1B.mdx\n"},
      {"", " \n", "\n"},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / kLogFileName);  // a missing file is created again
    EXPECT_EQ(after_stamp(log_capturing_stderr(c.message)), c.on_stderr);
    EXPECT_EQ(after_stamp(log_text()), c.in_file);
  }
}

TEST_F(LogTest, BusyLockSkipsFileButNotStderr) {
  append_log(*state_, "first");
  std::string err;
  {
    auto held = state_->log_path.lock();
    std::thread writer([&] { err = log_capturing_stderr("second"); });
    writer.join();
  }
  EXPECT_THAT(err, testing::HasSubstr("] second\n"));
  EXPECT_THAT(log_text(), testing::EndsWith("] first\n"));
}

TEST_F(LogTest, UnwritableLogIsIgnored) {
  fs::create_directory(dir_ / kLogFileName);  // a folder in the file's place
  EXPECT_THAT(log_capturing_stderr("still here"), testing::HasSubstr("] still here\n"));
}

TEST_F(LogTest, ClosedStderrPipeIsIgnored) {
  // Standard error is a pipe whose reader is gone: the write fails with EPIPE, and the
  // process must neither die of SIGPIPE nor find the signal pending afterwards.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[1], STDERR_FILENO) < 0) _exit(2);
        close(fds[0]);
        append_log(*state_, "into a closed pipe");
        sigset_t pending;
        sigpending(&pending);
        _exit(sigismember(&pending, SIGPIPE) == 1 ? 3 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_THAT(log_text(), testing::EndsWith("] into a closed pipe\n"));
}

TEST_F(LogTest, PendingErrorIsLoggedAndQueuedInOrder) {
  push_pending_error(*state_, "词典加载失败", "/d/a.mdx: 文件不存在: /d/a.mdx");
  push_pending_error(*state_, "保存配置失败", "m2");
  std::string file = log_text();
  EXPECT_TRUE(std::regex_match(file, std::regex(std::string(kStamp) +
                                                "ERROR 词典加载失败: /d/a.mdx: 文件不存在: /d/a.mdx\n" +
                                                kStamp + "ERROR 保存配置失败: m2\n")))
      << file;
  EXPECT_THAT(take_pending_errors(*state_),
              ElementsAre(PendingError{"词典加载失败", "/d/a.mdx: 文件不存在: /d/a.mdx", "warning"},
                          PendingError{"保存配置失败", "m2", "warning"}));
  EXPECT_TRUE(take_pending_errors(*state_).empty());
  push_pending_error(*state_, "t", "later");
  EXPECT_THAT(take_pending_errors(*state_), ElementsAre(PendingError{"t", "later", "warning"}));
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) push_pending_error(*state_, "T" + std::to_string(t), std::to_string(i));
    });
  }
  for (std::thread& th : threads) th.join();
  std::string err = testing::internal::GetCapturedStderr();

  // Every error is queued; lines may be missing from the file (busy lock) but are never torn.
  EXPECT_EQ(take_pending_errors(*state_).size(), size_t{kThreads * kEach});
  std::istringstream file(log_text());
  const std::regex whole(std::string(kStamp) + R"(ERROR T\d: \d+)");
  int lines = 0;
  for (std::string line; std::getline(file, line); ++lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_GT(lines, 0);
  EXPECT_LE(lines, kThreads * kEach);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kThreads * kEach);
}

}  // namespace
}  // namespace quillory

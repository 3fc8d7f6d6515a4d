// Support for the hotkey layer's X tests: skipping without a display, and running the test
// client program (hotkey_test_client) as another X client with its lines read back.
//
// Thread safety: one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define SKIP_WITHOUT_DISPLAY()                                      \
  do {                                                              \
    if (!::quillory::hotkey::test_support::display_available()) {        \
      GTEST_SKIP() << "no X display (DISPLAY is not set or refuses)"; \
    }                                                               \
  } while (0)

namespace quillory::hotkey::test_support {

bool display_available();

// The test client, started with the arguments; ended (its input closed, then waited for)
// when destroyed.
class TestClient {
 public:
  explicit TestClient(const std::vector<std::string>& args);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  pid_t pid() const { return pid_; }

  // The next line the client prints, without its line feed; none after the timeout or when
  // the client has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the client to end by itself; its exit status, or -1.
  int wait_exit();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  bool exited_ = false;
};

}  // namespace quillory::hotkey::test_support

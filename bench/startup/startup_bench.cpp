// Start-up benchmark: the time from exec to the main page's ready event, for the program and for
// the webview's floor (webview_floor: a minimal WebKitGTK program loading the same pages from a
// custom scheme), measured side by side in one run, in alternating order.
//
// Both load the same index.html with a marker script that, once the page is ready, requests
// "startup-ready.png" through the mdx scheme; the program serves it from the folder of its
// dictionary "./bench.mdx", the floor from its current folder. The benchmark sees the file being
// opened (inotify) and stops the clock there, then ends the process. Needs an X display.
//   startup_bench [ROUNDS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/mdict_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kReadyFile[] = "startup-ready.png";

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Seconds from exec to the opening of the ready file in `dir`, or none after 60 s.
std::optional<double> time_start(const fs::path& dir, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_env) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_OPEN) < 0) return std::nullopt;

  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text(args);
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close(watch);
    return std::nullopt;
  }

  std::optional<double> seconds;
  alignas(inotify_event) char buffer[4096];
  while (!seconds && Clock::now() - start < std::chrono::seconds(60)) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::strcmp(event->name, kReadyFile) == 0) {
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        break;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(watch);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "startup_bench needs an X display (run it under xvfb-run)\n");
    return 2;
  }
  fixtures::TempDir temp;
  const fs::path root = temp.path();
  const fs::path program_dir = root / "program";
  const fs::path floor_dir = root / "floor";
  fs::create_directories(program_dir);
  fs::create_directories(floor_dir);

  // A portable copy (its dict_groups.json beside it) keeps its files there: a folder of its own.
  const fs::path program = program_dir / "quillory";
  std::error_code ec;
  fs::create_hard_link(QUILLORY_STARTUP_PROGRAM, program, ec);
  if (ec) fs::copy_file(QUILLORY_STARTUP_PROGRAM, program);
  fixtures::DictDescription desc;
  desc.entries = {{"ready", "<p>ready</p>"}};
  if (!fixtures::write_mdx((program_dir / "bench.mdx").string(), desc).has_value()) return 1;
  write_text(program_dir / "dict_groups.json",
             R"({"all_dicts":[{"id":"./bench.mdx","name":"bench"}],"groups":{"默认分组":["./bench.mdx"]},)"
             R"("current_group":"默认分组","excluded":[]})");
  write_text(program_dir / kReadyFile, "ready");
  write_text(floor_dir / kReadyFile, "ready");

  const std::vector<std::string> env = {
      "WEBKIT_DISABLE_DMABUF_RENDERER=1", "XDG_CACHE_HOME=" + (root / "xdg/cache").string(),
      "XDG_DATA_HOME=" + (root / "xdg/data").string(), "XDG_CONFIG_HOME=" + (root / "xdg/config").string()};
  const std::vector<std::string> program_args = {program.string()};
  const std::vector<std::string> floor_args = {QUILLORY_WEBVIEW_FLOOR, QUILLORY_STARTUP_PAGES};

  std::vector<double> program_times, floor_times, ratios;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches
    std::optional<double> ours, floor;
    if (round % 2 == 0) {
      ours = time_start(program_dir, program_args, env);
      floor = time_start(floor_dir, floor_args, env);
    } else {
      floor = time_start(floor_dir, floor_args, env);
      ours = time_start(program_dir, program_args, env);
    }
    if (!ours || !floor) {
      std::fprintf(stderr, "round %d: %s never became ready\n", round, !ours ? "the program" : "the floor");
      return 1;
    }
    if (round < 0) continue;
    program_times.push_back(*ours);
    floor_times.push_back(*floor);
    ratios.push_back(*ours / *floor);
  }

  std::printf("| figure | program | webview floor | ratio (median of rounds) | target |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| start-up: exec to the main page ready (%d rounds) | %.0f ms | %.0f ms | %.2fx | <= 1.3x |\n",
              rounds, median(program_times) * 1000, median(floor_times) * 1000, median(ratios));
  return 0;
}

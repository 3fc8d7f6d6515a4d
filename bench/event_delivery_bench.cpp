// The window's main thread on a search's rows: what ShellIpc::deliver does with each event's
// payload, against what it did when it also checked that the payload was JSON.
//
// A search of 11,897 results (keys of the shape the bench dictionaries hold, two sources each)
// goes to the page as the program sends it: kResultsPerCall results a js_call event, each
// payload written by the program's own writer (append_results_json in a JsCall). For every
// payload, timed on this thread, the median of kRounds:
//   arguments  event_call_arguments (the call's a{sv}) and its serialised bytes, which WebKit
//              takes on the same thread: the work deliver still does per payload;
//   JSON check nlohmann::json::accept over the payload: the parse deliver no longer does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/search_command.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/state/app_state.h"
#include "ui/webview/shell_ipc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kResults = 11897;
constexpr int kRounds = 41;

std::vector<std::string> search_payloads() {
  std::vector<quillory::SearchResult> results;
  for (size_t i = 0; i < kResults; ++i) {
    quillory::SearchResult result;
    result.key = "crown" + std::string(i % 7, 'e') + "d " + std::to_string(i);
    result.sources = {{"/home/user/词典/en-1m-utf8-v2.mdx", "en-1m-utf8-v2", static_cast<int64_t>(i * 3)},
                      {"/home/user/词典/en-200k-utf16-v2.mdx", "en-200k-utf16-v2", static_cast<int64_t>(i)}};
    results.push_back(std::move(result));
  }
  std::vector<std::string> payloads;
  for (size_t begin = 0; begin < kResults; begin += quillory::kResultsPerCall) {
    const size_t count = std::min(kResults - begin, quillory::kResultsPerCall);
    std::string args = "[";
    quillory::append_results_json(args, std::span(results).subspan(begin, count));
    args += ']';
    const char* fn = begin == 0 ? quillory::page_fn::kUpdateResults : quillory::page_fn::kAppendResults;
    payloads.push_back(quillory::JsCall{fn, std::move(args)}.to_json_text());
  }
  return payloads;
}

template <typename Work>
double median_ms(const std::vector<std::string>& payloads, Work work) {
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (const std::string& payload : payloads) work(payload);
    rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
  return rounds[kRounds / 2];
}

}  // namespace

int main() {
  const std::vector<std::string> payloads = search_payloads();
  size_t bytes = 0;
  for (const std::string& payload : payloads) bytes += payload.size();
  volatile size_t sink = 0;
  const double arguments = median_ms(payloads, [&](const std::string& payload) {
    const quillory::shell::OwnedVariant call = quillory::shell::event_call_arguments("\"js_call\"", "[1]", payload);
    sink = sink + g_variant_get_size(call.get()) + (g_variant_get_data(call.get()) != nullptr);
  });
  const double check = median_ms(payloads, [&](const std::string& payload) {
    sink = sink + static_cast<size_t>(nlohmann::json::accept(payload));
  });
  std::printf("A search's rows on the window's main thread: %zu results in %zu js_call events, %.1f MB of JSON\n\n",
              kResults, payloads.size(), static_cast<double>(bytes) / 1e6);
  std::printf("| work per search | measured | floor | ratio |\n|---|---|---|---|\n");
  std::printf("| deliver now: the call's arguments | %.2f ms | %.2f ms | 1.00x |\n", arguments, arguments);
  std::printf("| deliver before: the JSON check and the arguments | %.2f ms | %.2f ms | %.2fx |\n", check + arguments,
              arguments, (check + arguments) / arguments);
  return 0;
}

#include "app/commands/search_command.h"

#include <charconv>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/entry_list.h"
#include "app/core/log.h"
#include "app/core/page_bridge.h"
#include "app/core/page_functions.h"
#include "app/dict/headword_search.h"
#include "mdx/utils/utf8.h"
#include "mdx/utils/utils.h"

namespace quillory {
namespace {

// Appends text as a JSON string, byte for byte as the bridge's dump writes it: well-formed UTF-8
// with no quote, backslash or control character goes between quotes as it is; any other text
// is left to the library (escapes, U+FFFD for malformed bytes).
void append_json_string(std::string& out, std::string_view text) {
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '"' || b == '\\') {
      plain = false;
      break;
    }
  }
  if (plain && mdx::is_valid_utf8(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

// Appends the compact JSON of a result, as the bridge writes json(result): object members in
// key order, integers in decimal.
void append_result_json(std::string& out, const SearchResult& result) {
  out += "{\"key\":";
  append_json_string(out, result.key);
  out += ",\"sources\":[";
  for (size_t i = 0; i < result.sources.size(); ++i) {
    const ResultSource& source = result.sources[i];
    if (i > 0) out += ',';
    out += "{\"dict_id\":";
    append_json_string(out, source.dict_id);
    out += ",\"dict_name\":";
    append_json_string(out, source.dict_name);
    out += ",\"idx\":";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, source.idx).ptr;
    out.append(digits, end);
    out += '}';
  }
  out += "]}";
}

// The js_call payload of updateResults(results): the bytes of call_js(app, "updateResults",
// [results]), written directly. Building, copying, dumping and freeing a JSON tree of a long
// list was most of a search's time after its scans. The envelope is the bridge's own; None
// when it is not the one expected, and the caller then uses call_js.
std::optional<std::string> update_results_payload(const std::vector<SearchResult>& results) {
  constexpr std::string_view kEmptyListTail = "[[]]}";
  const std::string envelope =
      JsCall{page_fn::kUpdateResults, nlohmann::json::array({nlohmann::json::array()})}
          .to_json_text();
  if (!std::string_view(envelope).ends_with(kEmptyListTail)) return std::nullopt;
  std::string payload(envelope, 0, envelope.size() - kEmptyListTail.size() + 2);  // to "[["
  for (size_t i = 0; i < results.size(); ++i) {
    if (i > 0) payload += ',';
    append_result_json(payload, results[i]);
  }
  payload += kEmptyListTail.substr(2);  // "]]}"
  return payload;
}

}  // namespace

void headword_search_thread(HeadwordSearchJob job) {
  AppState& state = *job.state;
  try {
    std::vector<SearchResult> results = search_headwords(state, job.keyword, job.use_variants);
    // Built before the generation check so that a search still current stores and sends at
    // once; the results are moved into the state, not copied.
    std::optional<std::string> payload;
    std::optional<nlohmann::json> args;
    try {
      payload = update_results_payload(results);
      if (!payload) args = nlohmann::json::array({nlohmann::json(results)});
    } catch (const std::bad_alloc&) {
      // Only allocation can fail here; the call is dropped as call_js drops it.
    }
    // Exact keys are ordered first.
    const bool has_exact = !results.empty() && mdx::ascii_iequals(results.front().key, job.keyword);

    if (state.search_generation.load() != job.generation) return;
    *state.results.lock() = std::move(results);
    if (payload) {
      (void)job.app->emit(kJsCallEvent, *payload);  // a failed emission is dropped, as by call_js
    } else if (args) {
      call_js(*job.app, page_fn::kUpdateResults, std::move(*args));
    }
    if (has_exact) show_entry(state, *job.app, 0);
  } catch (const std::exception& e) {
    append_log(state, std::string("搜索失败: ") + e.what());
  } catch (...) {
    append_log(state, "搜索失败");
  }
}

}  // namespace quillory

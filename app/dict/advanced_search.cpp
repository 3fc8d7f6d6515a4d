#include "app/dict/advanced_search.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/core/detached_thread.h"
#include "app/core/log.h"
#include "app/dict/headword_search.h"
#include "app/dict/reader_cache.h"
#include "app/html/html_to_text.h"
#include "mdx/readers/mdx_reader.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

bool is_current(const AdvancedSearchJob& job) {
  return job.state->advanced_generation.load() == job.generation;
}

void send_status(AdvancedSearchJob& job) {
  job.output.progress(job.done_dicts.load(), job.total_dicts, job.hits.load());
}

// Why a match of the user's pattern failed on an entry; the scan of that dictionary ends here.
std::string match_failure(const std::string& key, const RegexError& error) {
  if (error.limit_exceeded()) {
    return "正则表达式在词条“" + key + "”上超出匹配限制，已停止搜索该词典（" + error.message +
           "）";
  }
  return "正则表达式在词条“" + key + "”上匹配失败（" + error.message + "）";
}

bool output_has_room(const AdvancedSearchJob& job) { return !job.output.has_room || job.output.has_room(); }

// Waits for room in the output while the search is current; whether there is room.
bool wait_for_output_room(AdvancedSearchJob& job) {
  if (output_has_room(job)) return true;
  if (!job.output.wait_for_room) return true;
  return job.output.wait_for_room([&job] { return is_current(job); });
}

// Hands a batch of at least kAdvancedBatchSize hits on when the output has room; a batch that
// has grown to kAdvancedMaxBatch waits for room first.
void offer_batch(AdvancedSearchJob& job, const std::string& id, const std::string& name,
                 std::vector<AdvancedHit>& batch) {
  const bool room = batch.size() >= kAdvancedMaxBatch ? wait_for_output_room(job) : output_has_room(job);
  if (room) flush_advanced_batch(job, id, name, batch);
}

// Scans the dictionary while the job's generation is current, offering every full batch.
// Returns the error that ended the scan early: a failed listing or a failed match.
std::optional<std::string> scan_dictionary(mdx::MdxReader& reader, AdvancedSearchJob& job,
                                           const std::string& id, const std::string& name,
                                           std::vector<AdvancedHit>& batch) {
  const bool fulltext = job.scope == kFulltextScope;
  const int64_t count = reader.entry_count();
  for (int64_t start = 0; start < count && is_current(job);) {
    mdx::Result<std::vector<mdx::KeyEntry>> run = reader.list_entries(start, kAdvancedRunLength);
    if (!run.has_value()) return run.error().describe();
    if (run->empty()) break;
    // Counted from the run itself, so a reader that numbered its entries wrongly still moves on.
    start += static_cast<int64_t>(run->size());
    for (const mdx::KeyEntry& entry : *run) {
      if (job.before_entry) job.before_entry(entry.entry_no);
      if (!is_current(job)) return std::nullopt;
      RegexResult<bool> found = [&]() -> RegexResult<bool> {
        if (!fulltext) return job.regex.search(entry.key_text);
        mdx::Result<std::string> html = reader.entry_html(entry);
        if (!html.has_value()) return false;  // an unreadable entry is skipped silently
        return job.regex.search(html_to_text(*html));
      }();
      if (!found.has_value()) return match_failure(entry.key_text, found.error());
      if (!*found) continue;
      batch.push_back(AdvancedHit{entry.key_text, static_cast<uint64_t>(entry.entry_no)});
      if (batch.size() >= kAdvancedBatchSize) offer_batch(job, id, name, batch);
    }
  }
  return std::nullopt;
}

// The end of every worker, also of one that could not be started: the hits left, the error,
// the count of finished workers and, while the search is current, the status.
void finish_worker(AdvancedSearchJob& job, const std::string& id, const std::string& name,
                   std::vector<AdvancedHit>& batch, const std::optional<std::string>& error) {
  // The last hits go on either way: with room, or at once when the search is no longer current.
  if (!batch.empty()) (void)wait_for_output_room(job);
  flush_advanced_batch(job, id, name, batch);
  if (error) push_pending_error(*job.state, kAdvancedSearchFailedTitle, name + ": " + *error);
  job.done_dicts.fetch_add(1);
  if (is_current(job)) send_status(job);
}

}  // namespace

std::string expand_variant_classes(std::string_view pattern, const VariantTable& variants) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (size_t pos = 0; pos < pattern.size();) {
    const char b = pattern[pos];
    if (b == '\\') {
      // The escaped character goes with its backslash, whole, also inside a class.
      size_t end = pos + 1;
      // Only the step over the character is wanted, not its code point.
      if (end < pattern.size()) (void)text::next_code_point(pattern, end);
      out.append(pattern, pos, end - pos);
      pos = end;
      continue;
    }
    if (b == '[' || b == ']') {
      in_class = b == '[';
      out += b;
      ++pos;
      continue;
    }
    const size_t from = pos;
    const char32_t c = text::next_code_point(pattern, pos);  // U+FFFD for malformed bytes
    if (in_class) {
      out.append(pattern, from, pos - from);
      continue;
    }
    // variant_chars gives the character first and each variant character once.
    const std::vector<char32_t> chars = variant_chars(c, variants);
    if (chars.size() == 1) {
      out.append(pattern, from, pos - from);
      continue;
    }
    out += '[';
    for (char32_t variant : chars) out += escape_class_char(variant);
    out += ']';
  }
  return out;
}

void start_advanced_search_worker(const std::string& dict_id, const std::shared_ptr<AdvancedSearchJob>& job) {
  const std::optional<std::string> refused =
      spawn_detached([dict_id, job] { advanced_search_thread(dict_id, job); });
  if (!refused) return;
  std::vector<AdvancedHit> none;
  finish_worker(*job, dict_id, dict_display_name(*job->state, dict_id), none,
                "无法启动搜索线程（" + *refused + "）");
}

void flush_advanced_batch(AdvancedSearchJob& job, const std::string& dict_id,
                          const std::string& dict_name, std::vector<AdvancedHit>& batch) {
  if (batch.empty()) return;
  if (!is_current(job)) {
    batch.clear();
    return;
  }
  {
    auto results = job.state->results.lock();
    // Tested again under the lock: a newer search moves the generation on before it empties
    // the list under this lock, so a batch that passes lands in the list (and the page rows)
    // of its own search and keeps the rows' numbers equal to the positions in results.
    if (!is_current(job)) {
      batch.clear();
      return;
    }
    for (AdvancedHit& hit : batch) {
      results->push_back(SearchResult{
          hit.key, {ResultSource{dict_id, dict_name, static_cast<int64_t>(hit.idx)}}});
    }
    // The one hand-over made with a lock held: rows reach the page in the order of results.
    job.output.rows(batch);
  }
  job.hits.fetch_add(batch.size());
  batch.clear();
  // A search stopped while the rows were handed on shows its stopped state, not this status.
  if (is_current(job)) send_status(job);
}

void advanced_search_thread(std::string dict_id, std::shared_ptr<AdvancedSearchJob> job) {
  AppState& state = *job->state;
  try {
    const std::string name = dict_display_name(state, dict_id);
    std::vector<AdvancedHit> batch;
    std::optional<std::string> error;
    try {
      TextResult<std::optional<std::string>> scanned =
          with_cached_reader(dict_id, [&](mdx::MdxReader& reader) {
            return scan_dictionary(reader, *job, dict_id, name, batch);
          });
      error = scanned.has_value() ? std::move(*scanned) : std::move(scanned).error();
    } catch (const std::exception& e) {
      error = std::string("搜索中断（") + e.what() + "）";
    }
    // Scanning every block would otherwise leave the last ones decoded in the reader; when the
    // dictionary is not cached this opens it again, and a failure here does not matter.
    (void)with_cached_reader(dict_id, [](mdx::MdxReader& reader) { reader.clear_caches(); });
    finish_worker(*job, dict_id, name, batch, error);
  } catch (const std::exception& e) {
    append_log(state, "高级搜索失败 " + dict_id + ": " + e.what());
  } catch (...) {
    append_log(state, "高级搜索失败 " + dict_id);
  }
}

}  // namespace quillory

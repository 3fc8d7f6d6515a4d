// ZdbReader: one opened database file, a .mdx dictionary or one .mdd resource file.
//
// Opening reads the header and the two indexes only, and refuses a file that ends before a
// block they declare; key blocks and record blocks are read on demand and the four most
// recently decoded of each kind are kept (BlockCache). Reads that meet the end of the file say
// where it ends and which part they needed. Engines 1 and 2
// compare keys by their normalised bytes, engine 3 with the database's collator.
//
// Thread safety: a ZdbReader (its file, caches and indexes) is used by one thread at a time;
// even its const-looking look-ups read the file and fill the caches. Entries and record bytes it
// returns are the caller's own copies; KeyEntryView values borrow from a block kept alive only
// for the duration of the visit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/readers/db_header.h"
#include "mdx/storage/block_cache.h"
#include "mdx/storage/content_block.h"
#include "mdx/storage/content_block_index_unit.h"
#include "mdx/storage/folded_key_bounds.h"
#include "mdx/storage/key_block.h"
#include "mdx/storage/key_block_index_unit.h"
#include "mdx/storage/key_unit.h"
#include "mdx/storage/sorted_key_index.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"

namespace mdx {

class ZdbReader {
 public:
  // Opens a database from its reader at offset 0: the header container (read_db_info), then
  // the indexes of the file's engine.
  static Result<ZdbReader> open(BufferedFileReader file);
  // The same for a file path.
  static Result<ZdbReader> open_file(const std::string& path);

  ZdbReader(ZdbReader&&) noexcept = default;
  ZdbReader& operator=(ZdbReader&&) noexcept = default;
  ZdbReader(const ZdbReader&) = delete;
  ZdbReader& operator=(const ZdbReader&) = delete;

  // The database's DbInfo, record_data_size included.
  const DbInfo& info() const { return *info_; }
  // What the file system held of the database file when it was opened.
  const quillory::os::FileStatus& file_status() const { return file_.file_status(); }
  const DbInfoPtr& shared_info() const { return info_; }
  // The number of entries the record section states; list_entries and find stop there.
  int64_t entry_count() const { return entry_count_; }
  const KeyBlockIndexUnit& key_block_index() const { return key_block_index_; }
  const ContentBlockIndexUnit& content_block_index() const { return content_block_index_; }
  uint64_t key_blocks_offset() const { return key_unit_.key_blocks_offset(); }
  uint64_t record_blocks_offset() const { return record_blocks_offset_; }

  // Looks a key up. Finds the first entry whose key matches (engines 1 and 2: equal normalised
  // bytes, or in prefix mode normalised bytes beginning with the key's; engine 3: the collator).
  // trim_retry shortens a key that matches nothing, one character at a time. With exact, among
  // the run of matching entries that follows, the one whose key text equals `key` byte for byte
  // is preferred. An empty key finds nothing.
  //
  // Engines 1 and 2 also find the keys of a file stored in another order than the one compared
  // in (key_order): its keys are then looked up in a SortedKeyIndex built on first need.
  Result<std::optional<KeyEntry>> find(std::string_view key, bool prefix, bool trim_retry,
                                       bool exact);

  // Entry number entry_no; InvalidParameter "Index out of range" when no key block holds it.
  Result<KeyEntry> entry_by_index(int64_t entry_no);

  // Entries start .. min(start + count, entry_count) - 1 in order; empty when start is not below
  // entry_count or count is not positive. Any failure fails the whole call. Each key block is
  // decoded at most once per call.
  Result<std::vector<KeyEntry>> list_entries(int64_t start, int64_t count);

  // The same run of entries as list_entries, visited as borrowed views without copying;
  // visit(const KeyEntryView&) returns false to stop early.
  template <typename Visit>
  Result<void> for_each_entry(int64_t start, int64_t count, Visit&& visit);

  // The entries of every key block that may hold a key text beginning with one of the prefixes
  // (ASCII capitals folded on both sides), visited in entry order as for_each_entry visits
  // them: the entries of the blocks passed over begin with none of the prefixes, so a search
  // that tests every visited entry finds what a visit of all entries would. A block is read
  // whole the first time and its bounds learnt (FoldedKeyBounds); later calls read only the
  // blocks whose bounds admit a prefix. Once learnt whole, the bounds serve every reader of the
  // same file opened in the process (the path, its size and time, the key-block index alike). visit(const KeyEntryView&) returns false to stop.
  // Fails as for_each_entry when a block that may hold such a key cannot be read; one whose
  // index record's bounds rule the prefixes out is passed over. A file whose key blocks do not
  // number the entries one after another, or that counts entries no key block holds, is
  // visited whole.
  template <typename Visit>
  Result<void> for_each_entry_with_prefix(std::span<const std::string> prefixes, Visit&& visit);

  // The record of an entry, with links followed (resolve_links) when asked.
  Result<std::string> read_record_bytes(const KeyEntry& entry, bool follow_links);
  // The record decoded with the database's encoding.
  Result<std::string> read_record_text(const KeyEntry& entry, bool follow_links);
  // The entry at the end of a chain of "@@@LINK=" records. InvalidDataFormat
  // "Can't resolve link target: {}", "Link to self, entry:{}, target:{}" or
  // "Cyclic link detected, entry links:\n{}".
  Result<KeyEntry> resolve_links(const KeyEntry& entry);

  // The decoded record block that holds the entry's record_offset.
  Result<std::shared_ptr<const ContentBlock>> load_content_block(const KeyEntry& entry);
  // The byte length of entry entry_no's record: up to the next entry's record_offset, or for
  // the last entry up to record_data_size.
  Result<uint64_t> record_length(int64_t entry_no);

  // Empties the record-block cache, then the key-block cache.
  void clear_caches();

  // About how many bytes of memory the reader holds beside its block caches: its two indexes,
  // and the key index and bounds it may have built (worked out anew on every call).
  size_t held_bytes() const;

  const BlockCache<KeyBlock>& key_block_cache() const { return key_unit_.cache(); }
  const BlockCache<ContentBlock>& content_block_cache() const { return content_block_cache_; }
  // Blocks read and decoded from the file so far (cache misses), for tests and benchmarks.
  uint64_t key_blocks_decoded() const { return key_unit_.blocks_decoded(); }

  // What look-ups know of the stored key order. Unknown until a look-up needs to know: the
  // first find compares the key-block index's bounds (kept from the open), which shows how
  // another writer sorted in all but the smallest files. The first find that misses, or finds
  // the key only spelt otherwise (only then can a sorted search have passed a key over), checks
  // the order of every key block once: one pass over the key blocks, on the calling thread,
  // once per reader. Hits never check. Engine 3 is taken as sorted.
  enum class KeyOrder { kUnknown, kSorted, kUnsorted };
  KeyOrder key_order() const { return key_order_; }
  uint64_t record_blocks_decoded() const { return record_blocks_decoded_; }

 private:
  // A record cut out of its cached block; the view lives as long as the block.
  struct RecordRef {
    std::shared_ptr<const ContentBlock> block;
    std::string_view bytes;
  };

  ZdbReader(DbInfoPtr info, BufferedFileReader file, KeyBlockIndexUnit key_block_index,
            KeyUnit key_unit, ContentBlockIndexUnit content_block_index,
            uint64_t record_blocks_offset, int64_t entry_count);

  // The indexes of engines 1 and 2, read after the header container.
  static Result<ZdbReader> open_v1v2(BufferedFileReader file, DbInfo info);
  // The four units of engine 3, read after the header container.
  static Result<ZdbReader> open_v3(BufferedFileReader file, DbInfo info);
  // Whether every block the indexes declare lies inside the file; Io "failed to fill whole
  // buffer" naming the first block that runs past its end. The open refuses a file cut short
  // rather than every look-up meeting its end.
  static Result<void> key_blocks_within_file(const BufferedFileReader& file,
                                             uint64_t key_blocks_offset,
                                             const std::vector<KeyBlockInfo>& blocks);
  static Result<void> record_blocks_within_file(const BufferedFileReader& file,
                                                uint64_t record_blocks_offset,
                                                const std::vector<ContentBlockInfo>& blocks);

  // Visits the blocks that hold entries start .. min(start + count, entry_count) - 1, in order:
  // visit_run(block, from, to) for the block's positions [from, to), returning Result<bool>
  // (false stops). Blocks come as cached, or prepared when asked.
  template <typename VisitRun>
  Result<void> for_each_block_run(int64_t start, int64_t count, bool prepared,
                                  VisitRun&& visit_run);
  // Whether for_each_entry_with_prefix may pass blocks over: the blocks number the entries one
  // after another and hold every entry the record section counts.
  bool blocks_number_all_entries() const;
  // The blocks for_each_entry_with_prefix reads, in order.
  std::vector<size_t> prefix_blocks(std::span<const std::string> prefixes);
  // Key block block_no prepared, its bounds learnt on its first read; null when it cannot be
  // read and its index record's bounds rule the prefixes out.
  Result<std::shared_ptr<const KeyBlock>> prefix_block(size_t block_no,
                                                        std::span<const std::string> prefixes);
  // Once every block's bounds are learnt, hands them to the readers of the same file.
  void share_learnt_bounds();
  // How many entries of key block block_no the record section counts.
  size_t counted_entries(size_t block_no) const;
  // The decoded key block that holds entry_no, as cached (prepared: in the prepared form).
  Result<std::shared_ptr<const KeyBlock>> block_holding(int64_t entry_no, bool prepared = false);
  // find over the stored blocks, trusting their order. *sure is set when the answer cannot be
  // bettered in any order: an entry that matches the whole key (with exact: spelt as asked).
  Result<std::optional<KeyEntry>> find_in_blocks(std::string_view key, std::string_view key_norm,
                                                 bool prefix, bool trim_retry, bool exact,
                                                 bool* sure);
  // find over the SortedKeyIndex, built first when missing.
  Result<std::optional<KeyEntry>> find_in_sorted_index(std::string_view key,
                                                       std::string_view key_norm, bool prefix,
                                                       bool trim_retry, bool exact);
  // Whether the index's bounds, and then (all_blocks) every key block, are in compared order;
  // an unreadable block counts as in order.
  bool index_bounds_in_order() const;
  Result<bool> all_blocks_in_order();
  // Key block block_no as read errors name it.
  FilePart key_block_part(size_t block_no) const {
    return FilePart{"key block", block_no + 1, key_block_index_.block_count()};
  }
  Result<RecordRef> record_of(const KeyEntry& entry);
  // Follows links from entry; returns the final entry's record (and the entry itself when it
  // differs from the one given).
  Result<RecordRef> resolve_record(const KeyEntry& entry, std::optional<KeyEntry>* resolved);
  MdxError cycle_error(const std::set<int64_t>& visited, const KeyEntry& current);

  DbInfoPtr info_;
  BufferedFileReader file_;
  KeyBlockIndexUnit key_block_index_;
  KeyUnit key_unit_;
  ContentBlockIndexUnit content_block_index_;
  uint64_t record_blocks_offset_ = 0;
  int64_t entry_count_ = 0;
  BlockCache<ContentBlock> content_block_cache_;
  uint64_t record_blocks_decoded_ = 0;
  // Reads in entry order stay in one block for many entries: the blocks of the last look-ups
  // are tried before the binary searches. Only used when the key blocks' entry ranges are
  // disjoint (no negative entry count), where a block that holds the entry is the one the
  // search finds; record blocks' ranges always are.
  bool key_ranges_disjoint_ = false;
  size_t last_key_block_ = 0;
  size_t last_content_block_ = 0;
  KeyOrder key_order_ = KeyOrder::kUnknown;
  bool bounds_checked_ = false;
  std::unique_ptr<SortedKeyIndex> sorted_index_;
  // The bounds this reader learns, and once every block is learnt, the bounds shared by every
  // reader of the same file (same path, status and key-block index) in the process.
  FoldedKeyBounds folded_bounds_;  // sized on the first prefix visit
  std::shared_ptr<const FoldedKeyBounds> shared_bounds_;
  bool shared_bounds_asked_ = false;
  const FoldedKeyBounds& bounds() const { return shared_bounds_ ? *shared_bounds_ : folded_bounds_; }
  // What identifies this file's content among the process's readers.
  std::string bounds_key() const;
};

template <typename VisitRun>
Result<void> ZdbReader::for_each_block_run(int64_t start, int64_t count, bool prepared,
                                           VisitRun&& visit_run) {
  if (start >= entry_count_ || count <= 0) return {};
  // A negative start fails on its first entry, as entry_by_index would.
  const int64_t end = start >= 0 && count > entry_count_ - start ? entry_count_ : start + count;
  int64_t n = start;
  while (n < end) {
    MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block, block_holding(n, prepared));
    MDX_ASSIGN_OR_RETURN(const size_t from, block->position_of(n));
    const int64_t first = block->info().first_entry_no;
    const int64_t block_end = first + static_cast<int64_t>(block->size());
    const int64_t stop = block_end < end ? block_end : end;
    MDX_ASSIGN_OR_RETURN(const bool go_on,
                         visit_run(*block, from, static_cast<size_t>(stop - first)));
    if (!go_on) return {};
    n = stop;
  }
  return {};
}

template <typename Visit>
Result<void> ZdbReader::for_each_entry_with_prefix(std::span<const std::string> prefixes,
                                                   Visit&& visit) {
  if (!blocks_number_all_entries()) return for_each_entry(0, entry_count_, visit);
  for (size_t block_no : prefix_blocks(prefixes)) {
    MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block, prefix_block(block_no, prefixes));
    if (!block) continue;
    const size_t n = counted_entries(block_no);
    for (size_t i = 0; i < n; ++i) {
      if (!visit(block->view(i))) return {};
    }
  }
  share_learnt_bounds();
  return {};
}

template <typename Visit>
Result<void> ZdbReader::for_each_entry(int64_t start, int64_t count, Visit&& visit) {
  return for_each_block_run(start, count, /*prepared=*/true,
                            [&](const KeyBlock& block, size_t from, size_t to) -> Result<bool> {
                              for (size_t i = from; i < to; ++i) {
                                if (!visit(block.view(i))) return false;
                              }
                              return true;
                            });
}

}  // namespace mdx

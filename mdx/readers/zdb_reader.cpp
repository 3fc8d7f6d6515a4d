#include "mdx/readers/zdb_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>

#include "mdx/crypto/key_index_scrambler.h"
#include "mdx/storage/storage_block.h"
#include "mdx/utils/encoding.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr std::string_view kLinkPrefix = "@@@LINK=";
constexpr std::string_view kLinkPrefixUtf16{"@\0@\0@\0L\0I\0N\0K\0=\0", 16};

constexpr FilePart kKeySectionHeader{"the key section header"};

// list_entries never reserves more than this up front; a longer run grows as it is read.
constexpr int64_t kMaxReserve = 1 << 16;

uint32_t adler32_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::adler32(1, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The file position `base + delta`; a sum past the largest offset is refused like a bad seek.
Result<uint64_t> offset_after(uint64_t base, uint64_t delta) {
  if (delta > std::numeric_limits<uint64_t>::max() - base) {
    return Err(MdxError::from_errno(EINVAL));
  }
  return base + delta;
}

Result<int64_t> entry_count_value(uint64_t count) {
  if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Err(MdxError::invalid_data_format("Entry count " + std::to_string(count) +
                                             " out of range"));
  }
  return static_cast<int64_t>(count);
}

uint64_t saturating_sum(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Whether every block of an index lies inside the file, blocks starting at `base` plus their
// offset. The offsets are running sums of the sizes, so the blocks end in order: the last one
// tells whether any runs past the end, and a binary search finds the first that does.
template <typename Block, typename OffsetOf>
Result<void> blocks_within_file(const BufferedFileReader& file, uint64_t base,
                                const std::vector<Block>& blocks, OffsetOf offset_of,
                                std::string_view name) {
  auto fits = [&](const Block& b) {
    const uint64_t offset = saturating_sum(base, offset_of(b));
    return offset <= file.file_size() && b.compressed_size <= file.file_size() - offset;
  };
  if (blocks.empty() || fits(blocks.back())) return {};
  const auto cut = std::partition_point(blocks.begin(), blocks.end(), fits);
  return check_within_file(file, saturating_sum(base, offset_of(*cut)), cut->compressed_size,
                           FilePart{name, static_cast<uint64_t>(cut - blocks.begin()) + 1,
                                    blocks.size()});
}

bool is_link_record(std::string_view bytes) {
  return bytes.starts_with(kLinkPrefix) || bytes.starts_with(kLinkPrefixUtf16);
}

// The target of a link record's decoded text: without its first eight characters, trailing
// white space removed, leading white space kept.
std::string link_target(std::string_view text) {
  return std::string(text::trim_trailing_unicode_whitespace(text.substr(text::skip_code_points(text, 0, 8))));
}

}  // namespace

ZdbReader::ZdbReader(DbInfoPtr info, BufferedFileReader file, KeyBlockIndexUnit key_block_index,
                     KeyUnit key_unit, ContentBlockIndexUnit content_block_index,
                     uint64_t record_blocks_offset, int64_t entry_count)
    : info_(std::move(info)),
      file_(std::move(file)),
      key_block_index_(std::move(key_block_index)),
      key_unit_(std::move(key_unit)),
      content_block_index_(std::move(content_block_index)),
      record_blocks_offset_(record_blocks_offset),
      entry_count_(entry_count) {
  key_ranges_disjoint_ = std::all_of(key_block_index_.blocks().begin(),
                                     key_block_index_.blocks().end(),
                                     [](const KeyBlockInfo& b) { return b.entry_count >= 0; });
  // Engine 3 compares with the collator its writer sorted by.
  if (key_unit_.matcher().compares_texts()) key_order_ = KeyOrder::kSorted;
}

Result<void> ZdbReader::key_blocks_within_file(const BufferedFileReader& file,
                                               uint64_t key_blocks_offset,
                                               const std::vector<KeyBlockInfo>& blocks) {
  return blocks_within_file(file, key_blocks_offset, blocks,
                            [](const KeyBlockInfo& b) { return b.block_offset; }, "key block");
}

Result<void> ZdbReader::record_blocks_within_file(const BufferedFileReader& file,
                                                  uint64_t record_blocks_offset,
                                                  const std::vector<ContentBlockInfo>& blocks) {
  return blocks_within_file(file, record_blocks_offset, blocks,
                            [](const ContentBlockInfo& b) { return b.compressed_offset; },
                            "record block");
}

Result<ZdbReader> ZdbReader::open(BufferedFileReader file) {
  MDX_ASSIGN_OR_RETURN(DbInfo info, read_db_info(file));
  if (info.header.engine_version == EngineVersion::kV3) return open_v3(std::move(file), std::move(info));
  return open_v1v2(std::move(file), std::move(info));
}

Result<ZdbReader> ZdbReader::open_file(const std::string& path) {
  MDX_ASSIGN_OR_RETURN(BufferedFileReader file, BufferedFileReader::open(path));
  return open(std::move(file));
}

Result<ZdbReader> ZdbReader::open_v1v2(BufferedFileReader file, DbInfo db_info) {
  // The key side keeps this copy; the record side and the reader get a completed one below.
  auto key_info = std::make_shared<const DbInfo>(std::move(db_info));
  const DbInfo& info = *key_info;
  const bool v2 = info.header.engine_version == EngineVersion::kV2;

  uint64_t key_block_count, key_entry_count, index_decompressed_size, index_stored_size,
      key_blocks_size;
  if (v2) {
    MDX_ASSIGN_OR_RETURN(std::string head, read_exact_bytes(file, 40, kKeySectionHeader));
    MDX_ASSIGN_OR_RETURN(std::string checksum, read_exact_bytes(file, 4, kKeySectionHeader));
    const uint32_t stored = load_be32(checksum.data());
    const uint32_t computed = adler32_of(head);
    if (stored != computed) return Err(MdxError::crc_mismatch(stored, computed));
    key_block_count = load_be64(head.data());
    key_entry_count = load_be64(head.data() + 8);
    index_decompressed_size = load_be64(head.data() + 16);
    index_stored_size = load_be64(head.data() + 24);
    key_blocks_size = load_be64(head.data() + 32);
  } else {
    MDX_ASSIGN_OR_RETURN(std::string head, read_exact_bytes(file, 16, kKeySectionHeader));
    key_block_count = load_be32(head.data());
    key_entry_count = load_be32(head.data() + 4);
    index_stored_size = index_decompressed_size = load_be32(head.data() + 8);
    key_blocks_size = load_be32(head.data() + 12);
  }

  MDX_ASSIGN_OR_RETURN(std::string index,
                       read_exact_bytes(file, index_stored_size, FilePart{"the key-block index"}));
  if (v2) {
    if (key_index_encrypted(info.header.encrypted)) {
      MDX_TRY(descramble_key_index(std::span<char>(index.data(), index.size())));
    }
    MDX_ASSIGN_OR_RETURN(index, decode_storage_block(
                                    index, info.block_key,
                                    static_cast<uint32_t>(index_decompressed_size)));
  }
  MDX_ASSIGN_OR_RETURN(
      KeyBlockIndexUnit::Decoded key_index,
      KeyBlockIndexUnit::decode(index, info, static_cast<uint32_t>(key_block_count)));
  if (static_cast<uint64_t>(key_index.entry_count) != key_entry_count) {
    return Err(MdxError::invalid_data_format(
        "Total key count " + std::to_string(key_index.entry_count) +
        " does not match record count " + std::to_string(key_entry_count)));
  }
  std::string().swap(index);

  const uint64_t key_blocks_offset = file.position();
  // A file cut short is refused by the open, not by every look-up that meets its end.
  MDX_TRY(key_blocks_within_file(file, key_blocks_offset, key_index.blocks));
  MDX_ASSIGN_OR_RETURN(uint64_t record_section, offset_after(key_blocks_offset, key_blocks_size));
  MDX_TRY(file.seek(record_section));

  uint64_t record_block_count, record_entry_count, record_index_size;
  {
    MDX_ASSIGN_OR_RETURN(std::string head, read_exact_bytes(file, v2 ? 32 : 16,
                                                            FilePart{"the record section header"}));
    if (v2) {
      record_block_count = load_be64(head.data());
      record_entry_count = load_be64(head.data() + 8);
      record_index_size = load_be64(head.data() + 16);
    } else {
      record_block_count = load_be32(head.data());
      record_entry_count = load_be32(head.data() + 4);
      record_index_size = load_be32(head.data() + 8);
    }
  }
  MDX_ASSIGN_OR_RETURN(std::string record_index,
                       read_exact_bytes(file, record_index_size,
                                        FilePart{"the record-block index"}));
  MDX_ASSIGN_OR_RETURN(
      ContentBlockIndexUnit content_index,
      ContentBlockIndexUnit::decode(record_index, info, static_cast<uint32_t>(record_block_count)));
  const uint64_t record_blocks_offset = file.position();
  MDX_TRY(record_blocks_within_file(file, record_blocks_offset, content_index.blocks()));
  MDX_ASSIGN_OR_RETURN(int64_t entry_count, entry_count_value(record_entry_count));

  DbInfo completed = info.clone();
  completed.record_data_size = content_index.total_decompressed_size();

  KeyBlockIndexUnit key_block_index(std::move(key_index.blocks), key_info, key_index.entry_count,
                                    key_blocks_size);
  KeyUnit key_unit(key_blocks_offset, KeyMatcher(key_info));
  return ZdbReader(std::make_shared<const DbInfo>(std::move(completed)), std::move(file),
                   std::move(key_block_index), std::move(key_unit), std::move(content_index),
                   record_blocks_offset, entry_count);
}

Result<std::optional<KeyEntry>> ZdbReader::find(std::string_view key, bool prefix,
                                                bool trim_retry, bool exact) {
  if (key.empty()) return std::optional<KeyEntry>();
  MDX_ASSIGN_OR_RETURN(std::string key_norm, key_unit_.matcher().prepare(key));
  if (key_order_ == KeyOrder::kUnknown && !bounds_checked_) {
    bounds_checked_ = true;
    if (!index_bounds_in_order()) key_order_ = KeyOrder::kUnsorted;
  }
  if (key_order_ == KeyOrder::kUnsorted) {
    return find_in_sorted_index(key, key_norm, prefix, trim_retry, exact);
  }
  bool sure = false;
  MDX_ASSIGN_OR_RETURN(std::optional<KeyEntry> found,
                       find_in_blocks(key, key_norm, prefix, trim_retry, exact, &sure));
  if (sure || key_order_ == KeyOrder::kSorted) return found;
  // A sorted file has no better answer anywhere; an unsorted one may, in any block (a key
  // stored far from its place leaves every block's bounds in order). So the first look-up that
  // can have passed a key over checks every block once, and the answer holds for the reader.
  MDX_ASSIGN_OR_RETURN(bool sorted, all_blocks_in_order());
  key_order_ = sorted ? KeyOrder::kSorted : KeyOrder::kUnsorted;
  if (sorted) return found;
  return find_in_sorted_index(key, key_norm, prefix, trim_retry, exact);
}

Result<std::optional<KeyEntry>> ZdbReader::find_in_blocks(std::string_view key,
                                                          std::string_view key_norm, bool prefix,
                                                          bool trim_retry, bool exact,
                                                          bool* sure) {
  const KeyMatcher& matcher = key_unit_.matcher();
  MDX_ASSIGN_OR_RETURN(std::optional<size_t> block_no,
                       key_block_index_.find_block(matcher, key, key_norm, prefix, trim_retry));
  if (!block_no) return std::optional<KeyEntry>();
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block,
                       key_unit_.load_block(file_, key_block_index_.block(*block_no),
                                            key_block_part(*block_no), KeyBlock::Form::kKeysOnly));
  MDX_ASSIGN_OR_RETURN(std::optional<size_t> pos,
                       block->search(matcher, key, key_norm, prefix, trim_retry));
  if (!pos) return std::optional<KeyEntry>();
  MDX_ASSIGN_OR_RETURN(KeyEntry found, block->entry(*pos, matcher));
  // A shortened key (trim_retry) may have found it; only a match of the whole key is sure.
  const bool whole = matcher.compare(found.key_text, found.key_norm, key, key_norm, prefix) == 0;
  if (!exact || found.key_text == key) {
    *sure = whole;
    return std::optional<KeyEntry>(std::move(found));
  }

  // Keys that normalise alike (Apple, apple, apple!) form a run; prefer the one spelt exactly
  // as asked, if it stands in that run.
  std::string text_scratch;
  std::string norm_scratch;
  size_t i = *pos + 1;
  for (int64_t n = found.entry_no + 1; n < entry_count_; ++n, ++i) {
    if (i >= block->size() || block->info().first_entry_no + static_cast<int64_t>(i) != n) {
      MDX_ASSIGN_OR_RETURN(block, block_holding(n));
      MDX_ASSIGN_OR_RETURN(i, block->position_of(n));
    }
    const std::string_view text = block->text_of(i, text_scratch);
    if (text == key) {
      MDX_ASSIGN_OR_RETURN(KeyEntry match, block->entry(i, matcher));
      *sure = true;
      return std::optional<KeyEntry>(std::move(match));
    }
    MDX_ASSIGN_OR_RETURN(std::string_view norm, block->norm_of(i, matcher, norm_scratch));
    if (!matcher.same_key(text, norm, key, key_norm)) break;
  }
  return std::optional<KeyEntry>(std::move(found));
}

bool ZdbReader::index_bounds_in_order() const {
  const std::vector<KeyBlockInfo>& blocks = key_block_index_.blocks();
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (compare_normalized(blocks[b].first_key_norm, blocks[b].last_key_norm, false) > 0) {
      return false;
    }
    if (b + 1 < blocks.size() &&
        compare_normalized(blocks[b].last_key_norm, blocks[b + 1].first_key_norm, false) > 0) {
      return false;
    }
  }
  return true;
}

Result<bool> ZdbReader::all_blocks_in_order() {
  const KeyMatcher& matcher = key_unit_.matcher();
  for (size_t b = 0; b < key_block_index_.block_count(); ++b) {
    // A block that cannot be read holds no key a look-up could find either; its own look-ups
    // report its error. Blocks are not cached: the check reads each of them once.
    Result<std::shared_ptr<const KeyBlock>> block =
        key_unit_.peek_block(file_, key_block_index_.block(b), key_block_part(b));
    if (!block) continue;
    Result<bool> ordered = (*block)->in_order(matcher);
    if (ordered.has_value() && !*ordered) return false;
  }
  return true;
}

Result<std::optional<KeyEntry>> ZdbReader::find_in_sorted_index(std::string_view key,
                                                                std::string_view key_norm,
                                                                bool prefix, bool trim_retry,
                                                                bool exact) {
  const KeyMatcher& matcher = key_unit_.matcher();
  if (!sorted_index_) {
    SortedKeyIndex::Builder builder;
    std::string scratch;
    for (size_t b = 0; b < key_block_index_.block_count(); ++b) {
      const KeyBlockInfo& info = key_block_index_.block(b);
      MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block,
                           key_unit_.peek_block(file_, info, key_block_part(b)));
      for (size_t i = 0; i < block->size(); ++i) {
        const int64_t entry_no = info.first_entry_no + static_cast<int64_t>(i);
        if (entry_no >= entry_count_) break;
        MDX_ASSIGN_OR_RETURN(std::string_view norm, block->norm_of(i, matcher, scratch));
        MDX_TRY(builder.add(norm, entry_no));
      }
    }
    sorted_index_ = std::make_unique<SortedKeyIndex>(std::move(builder).finish());
  }
  const SortedKeyIndex& index = *sorted_index_;
  MDX_ASSIGN_OR_RETURN(std::optional<size_t> pos,
                       search_with_retry(matcher, key, key_norm, trim_retry,
                                         [&](std::string_view, std::string_view norm) {
                                           return index.find_first(norm, prefix);
                                         }));
  if (!pos) return std::optional<KeyEntry>();
  MDX_ASSIGN_OR_RETURN(KeyEntry found, entry_by_index(index.entry_no(*pos)));
  if (!exact || found.key_text == key) return std::optional<KeyEntry>(std::move(found));
  for (size_t i = *pos + 1; i < index.size() && index.key_norm(i) == key_norm; ++i) {
    MDX_ASSIGN_OR_RETURN(KeyEntry next, entry_by_index(index.entry_no(i)));
    if (next.key_text == key) return std::optional<KeyEntry>(std::move(next));
  }
  return std::optional<KeyEntry>(std::move(found));
}

Result<std::shared_ptr<const KeyBlock>> ZdbReader::block_holding(int64_t entry_no,
                                                                 bool prepared) {
  size_t block_no = last_key_block_;
  const bool same_block = key_ranges_disjoint_ && block_no < key_block_index_.block_count() &&
                          [&] {
                            const KeyBlockInfo& b = key_block_index_.block(block_no);
                            return entry_no >= b.first_entry_no &&
                                   entry_no - b.first_entry_no < b.entry_count;
                          }();
  if (!same_block) {
    MDX_ASSIGN_OR_RETURN(block_no, key_block_index_.block_for_entry(entry_no));
    last_key_block_ = block_no;
  }
  const KeyBlockInfo& info = key_block_index_.block(block_no);
  if (prepared) return key_unit_.load_prepared_block(file_, info, key_block_part(block_no));
  return key_unit_.load_block(file_, info, key_block_part(block_no), KeyBlock::Form::kKeysOnly);
}

bool ZdbReader::blocks_number_all_entries() const {
  return key_ranges_disjoint_ && entry_count_ <= key_block_index_.entry_count();
}

size_t ZdbReader::counted_entries(size_t block_no) const {
  const KeyBlockInfo& info = key_block_index_.block(block_no);
  if (info.first_entry_no >= entry_count_) return 0;
  return static_cast<size_t>(std::min(info.entry_count, entry_count_ - info.first_entry_no));
}

namespace {

// The learnt bounds of the files read in the process, by bounds_key; a file's entry lives while
// a reader holds its bounds.
struct SharedBounds {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const FoldedKeyBounds>> by_file;
};

SharedBounds& shared_bounds() {
  static SharedBounds* shared = new SharedBounds;  // readers on pool threads use it to the end
  return *shared;
}

void append_number(std::string& out, uint64_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

}  // namespace

std::string ZdbReader::bounds_key() const {
  // The file's path and status, its change time among them (which no later write can set
  // back), and the whole key-block index.
  std::string key = file_.path();
  key += '\0';
  append_number(key, file_.status().size);
  append_number(key, file_.status().modified_milliseconds);
  append_number(key, file_.status().changed_nanoseconds);
  append_number(key, key_blocks_offset());
  append_number(key, static_cast<uint64_t>(entry_count_));
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every block's record
  auto mix = [&hash](std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  };
  for (const KeyBlockInfo& b : key_block_index_.blocks()) {
    mix(b.first_key);
    mix(std::string_view("\0", 1));
    mix(b.last_key);
    mix(std::string_view("\0", 1));
    const uint64_t numbers[] = {static_cast<uint64_t>(b.entry_count), b.compressed_size,
                                b.decompressed_size, b.block_offset};
    mix(std::string_view(reinterpret_cast<const char*>(numbers), sizeof numbers));
  }
  append_number(key, hash);
  return key;
}

std::vector<size_t> ZdbReader::prefix_blocks(std::span<const std::string> prefixes) {
  if (!shared_bounds_ && !shared_bounds_asked_ && !file_.path().empty()) {
    shared_bounds_asked_ = true;
    SharedBounds& shared = shared_bounds();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.by_file.find(bounds_key());
    if (found != shared.by_file.end()) shared_bounds_ = found->second.lock();
  }
  if (shared_bounds_) return shared_bounds_->blocks_for_prefixes(prefixes);
  if (folded_bounds_.block_count() != key_block_index_.block_count()) {
    folded_bounds_ = FoldedKeyBounds(key_block_index_.block_count());
  }
  return folded_bounds_.blocks_for_prefixes(prefixes);
}

void ZdbReader::share_learnt_bounds() {
  if (shared_bounds_ || !folded_bounds_.all_learnt() || file_.path().empty()) return;
  auto bounds = std::make_shared<FoldedKeyBounds>(std::move(folded_bounds_));
  bounds->finish();
  folded_bounds_ = FoldedKeyBounds();
  shared_bounds_ = bounds;
  SharedBounds& shared = shared_bounds();
  std::lock_guard<std::mutex> lock(shared.mutex);
  std::erase_if(shared.by_file, [](const auto& entry) { return entry.second.expired(); });
  shared.by_file.insert_or_assign(bounds_key(), shared_bounds_);
}

Result<std::shared_ptr<const KeyBlock>> ZdbReader::prefix_block(
    size_t block_no, std::span<const std::string> prefixes) {
  const KeyBlockInfo& info = key_block_index_.block(block_no);
  Result<std::shared_ptr<const KeyBlock>> block =
      key_unit_.load_prepared_block(file_, info, key_block_part(block_no));
  if (!block.has_value()) {
    if (shared_bounds_) return block;  // learnt whole, so its bounds admitted a prefix
    if (!folded_bounds_.bounded(block_no)) {
      folded_bounds_.bound_by_index(block_no, info.first_key, info.last_key);
    }
    if (folded_bounds_.may_hold(block_no, prefixes)) return block;
    return std::shared_ptr<const KeyBlock>();
  }
  if (!shared_bounds_ && !folded_bounds_.learnt(block_no)) {
    FoldedKeyBounds::Range keys;
    const size_t n = counted_entries(block_no);
    for (size_t i = 0; i < n; ++i) keys.add((*block)->view(i).key_text);
    folded_bounds_.learn(block_no, keys);
  }
  return block;
}

Result<KeyEntry> ZdbReader::entry_by_index(int64_t entry_no) {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block, block_holding(entry_no));
  return block->entry_at(entry_no, key_unit_.matcher());
}

Result<std::vector<KeyEntry>> ZdbReader::list_entries(int64_t start, int64_t count) {
  std::vector<KeyEntry> entries;
  if (start >= entry_count_ || count <= 0) return entries;
  if (start >= 0) {
    entries.reserve(static_cast<size_t>(std::min({count, entry_count_ - start, kMaxReserve})));
  }
  // Entries are copied out anyway, so blocks need not be prepared first.
  const KeyMatcher& matcher = key_unit_.matcher();
  MDX_TRY(for_each_block_run(start, count, /*prepared=*/false,
                             [&](const KeyBlock& block, size_t from, size_t to) -> Result<bool> {
                               for (size_t i = from; i < to; ++i) {
                                 MDX_TRY(block.copy_entry(i, matcher, entries.emplace_back()));
                               }
                               return true;
                             }));
  return entries;
}

size_t ZdbReader::held_bytes() const {
  size_t bytes = sizeof(ZdbReader) + BufferedFileReader::kBufferSize + info_->header_text.capacity();
  for (const KeyBlockInfo& b : key_block_index_.blocks()) {
    bytes += sizeof(KeyBlockInfo) + b.first_key.capacity() + b.last_key.capacity() +
             b.first_key_norm.capacity() + b.last_key_norm.capacity();
  }
  bytes += content_block_index_.blocks().size() * sizeof(ContentBlockInfo);
  if (sorted_index_) bytes += sorted_index_->held_bytes();
  // Shared bounds count with every reader that holds them: what closing this one can give back.
  return bytes + bounds().held_bytes();
}

void ZdbReader::clear_caches() {
  content_block_cache_.clear();
  key_unit_.clear_cache();
}

Result<std::shared_ptr<const ContentBlock>> ZdbReader::load_content_block(const KeyEntry& entry) {
  const ContentBlockInfo* info = nullptr;
  const std::vector<ContentBlockInfo>& blocks = content_block_index_.blocks();
  if (last_content_block_ < blocks.size()) {
    const ContentBlockInfo& b = blocks[last_content_block_];
    if (entry.record_offset >= b.decompressed_offset &&
        entry.record_offset - b.decompressed_offset < b.decompressed_size) {
      info = &b;
    }
  }
  if (info == nullptr) {
    MDX_ASSIGN_OR_RETURN(info, content_block_index_.block_for_offset(entry.record_offset));
    last_content_block_ = static_cast<size_t>(info - blocks.data());
  }
  if (std::shared_ptr<const ContentBlock> cached = content_block_cache_.get(info->compressed_offset)) {
    return cached;
  }
  MDX_ASSIGN_OR_RETURN(uint64_t position,
                       offset_after(record_blocks_offset_, info->compressed_offset));
  MDX_TRY(file_.seek(position));
  const DbInfo& db = *info_;
  const FilePart part{"record block", static_cast<uint64_t>(info - blocks.data()) + 1,
                      blocks.size()};
  std::string decoded;
  if (db.header.engine_version == EngineVersion::kV3) {
    MDX_ASSIGN_OR_RETURN(decoded, read_framed_block(file_, db, part));
  } else {
    MDX_ASSIGN_OR_RETURN(decoded, read_sized_block(file_, db, db.block_key,
                                                   static_cast<uint32_t>(info->compressed_size),
                                                   static_cast<uint32_t>(info->decompressed_size),
                                                   part));
  }
  ++record_blocks_decoded_;
  auto block = std::make_shared<const ContentBlock>(std::move(decoded), *info);
  content_block_cache_.insert(info->compressed_offset, block);
  return std::shared_ptr<const ContentBlock>(std::move(block));
}

Result<uint64_t> ZdbReader::record_length(int64_t entry_no) {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> block, block_holding(entry_no));
  MDX_ASSIGN_OR_RETURN(size_t i, block->position_of(entry_no));
  const uint64_t offset = block->record_offset(i);
  // Records are contiguous and ordered like the entries. A next offset below this one wraps to
  // a huge length, which the slice check refuses.
  if (entry_no >= entry_count_ - 1) return info_->record_data_size - offset;
  if (i + 1 < block->size()) return block->record_offset(i + 1) - offset;
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const KeyBlock> next_block, block_holding(entry_no + 1));
  MDX_ASSIGN_OR_RETURN(size_t next, next_block->position_of(entry_no + 1));
  return next_block->record_offset(next) - offset;
}

Result<ZdbReader::RecordRef> ZdbReader::record_of(const KeyEntry& entry) {
  MDX_ASSIGN_OR_RETURN(std::shared_ptr<const ContentBlock> block, load_content_block(entry));
  MDX_ASSIGN_OR_RETURN(uint64_t length, record_length(entry.entry_no));
  MDX_ASSIGN_OR_RETURN(std::string_view bytes, block->record_slice(entry.record_offset, length));
  return RecordRef{std::move(block), bytes};
}

MdxError ZdbReader::cycle_error(const std::set<int64_t>& visited, const KeyEntry& current) {
  std::string lines;
  for (int64_t entry_no : visited) {
    Result<KeyEntry> entry = entry_by_index(entry_no);
    if (!entry) return std::move(entry).error();
    lines += std::to_string(entry_no) + ": " + entry->key_text + "\n";
  }
  lines += std::to_string(current.entry_no) + ": " + current.key_text + "\n";
  return MdxError::invalid_data_format("Cyclic link detected, entry links:\n" + text::utf8_excerpt(lines));
}

Result<ZdbReader::RecordRef> ZdbReader::resolve_record(const KeyEntry& entry,
                                                       std::optional<KeyEntry>* resolved) {
  std::set<int64_t> visited;
  const KeyEntry* current = &entry;
  std::optional<KeyEntry> found;
  for (;;) {
    // The chain's first entry joins the set only once it turns out to be a link, so the usual
    // record, which is none, costs no set node.
    if (current != &entry && !visited.insert(current->entry_no).second) {
      return Err(cycle_error(visited, *current));
    }
    MDX_ASSIGN_OR_RETURN(RecordRef record, record_of(*current));
    if (!is_link_record(record.bytes)) {
      if (resolved != nullptr && current != &entry) *resolved = std::move(*found);
      return record;
    }
    if (current == &entry) visited.insert(entry.entry_no);
    const std::string target = link_target(decode_text(record.bytes, info_->encoding));
    MDX_ASSIGN_OR_RETURN(std::optional<KeyEntry> next, find(target, false, false, true));
    if (!next) {
      return Err(MdxError::invalid_data_format("Can't resolve link target: " + text::utf8_excerpt(target)));
    }
    if (next->entry_no == current->entry_no) {
      return Err(MdxError::invalid_data_format("Link to self, entry:" + text::utf8_excerpt(current->key_text) +
                                               ", target:" + text::utf8_excerpt(target)));
    }
    found = std::move(next);
    current = &*found;
  }
}

Result<KeyEntry> ZdbReader::resolve_links(const KeyEntry& entry) {
  std::optional<KeyEntry> resolved;
  MDX_TRY(resolve_record(entry, &resolved));
  if (resolved) return std::move(*resolved);
  return entry;
}

Result<std::string> ZdbReader::read_record_bytes(const KeyEntry& entry, bool follow_links) {
  if (!follow_links) {
    MDX_ASSIGN_OR_RETURN(RecordRef record, record_of(entry));
    return std::string(record.bytes);
  }
  MDX_ASSIGN_OR_RETURN(RecordRef record, resolve_record(entry, nullptr));
  return std::string(record.bytes);
}

Result<std::string> ZdbReader::read_record_text(const KeyEntry& entry, bool follow_links) {
  MDX_ASSIGN_OR_RETURN(RecordRef record,
                       follow_links ? resolve_record(entry, nullptr) : record_of(entry));
  return decode_text(record.bytes, info_->encoding);
}

}  // namespace mdx

// KeyEntry, the headword record the library hands out, and KeyBlock, one decoded key block.
//
// A KeyBlock keeps its entries compactly: the decoded block bytes, into which each entry's raw
// key points, followed by the decoded texts and normalised keys that differ from the raw bytes
// (in a UTF-8 database most keys need neither). Entries are read as KeyEntryView (borrowed
// views, no allocation) or copied out as KeyEntry.
//
// A block is parsed in one of two forms. A prepared block holds every entry's text and
// normalised key, as the entry views of a scan need. A keys-only block, as a look-up parses it,
// holds only where each raw key lies: a binary search compares a handful of keys, so their texts
// and normalised keys are worked out when compared (text_of, norm_of) and for the entries copied
// out. Both forms answer the same questions; only view() needs a prepared one.
//
// Thread safety: a KeyBlock is immutable once parsed and is shared by pointer between the
// database's cache and its callers; any number of threads may read one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/storage/key_block_index_unit.h"
#include "mdx/storage/key_matcher.h"
#include "mdx/utils/result.h"

namespace mdx {

struct DbInfo;

// One headword of a database, handed out by value.
struct KeyEntry {
  std::string key_text;    // the key decoded with the database's encoding
  std::string key_raw;     // the key's bytes as stored, without the terminator
  std::string key_norm;    // normalize_key of key_raw
  uint64_t record_offset = 0;  // position of the record in the concatenated record data
  int64_t entry_no = 0;        // number of the entry in the database, from 0

  bool operator==(const KeyEntry&) const = default;
};

// A KeyEntry borrowed from a KeyBlock; valid while the block lives.
struct KeyEntryView {
  std::string_view key_text;
  std::string_view key_raw;
  std::string_view key_norm;
  uint64_t record_offset = 0;
  int64_t entry_no = 0;

  KeyEntry to_entry() const {
    return KeyEntry{std::string(key_text), std::string(key_raw), std::string(key_norm),
                    record_offset, entry_no};
  }
  // Overwrites out, reusing its buffers.
  void copy_to(KeyEntry& out) const {
    out.key_text.assign(key_text);
    out.key_raw.assign(key_raw);
    out.key_norm.assign(key_norm);
    out.record_offset = record_offset;
    out.entry_no = entry_no;
  }
};

class KeyBlock {
 public:
  // Parses info.entry_count entries from the decoded block: each a record offset (4 bytes
  // big-endian in engine 1, 8 otherwise) and a key (parse_entry). Fails with Io "failed to fill
  // whole buffer" at the first entry the bytes cannot hold, and with normalize_key's errors.
  enum class Form { kPrepared, kKeysOnly };

  static Result<std::shared_ptr<const KeyBlock>> parse(std::string decoded,
                                                       const KeyBlockInfo& info,
                                                       const KeyMatcher& matcher,
                                                       Form form = Form::kPrepared);
  // The prepared form of a keys-only block (the block itself when already prepared).
  static Result<std::shared_ptr<const KeyBlock>> prepare(std::shared_ptr<const KeyBlock> block,
                                                         const KeyMatcher& matcher);

  // Reads one key at pos: bytes (16-bit units in a UTF-16 database) up to the first zero byte
  // (unit); pos ends after the terminator. A key that runs to the end of the bytes without a
  // terminator is empty, with pos at the end. Returns the key's raw bytes; a UTF-16 key cut
  // inside a unit fails with Io "failed to fill whole buffer".
  static Result<std::string_view> parse_entry(std::string_view bytes, size_t& pos, bool utf16);

  const KeyBlockInfo& info() const { return info_; }
  const std::shared_ptr<const DbInfo>& db_info() const { return db_info_; }
  size_t size() const { return slots_.size(); }
  bool prepared() const { return prepared_; }

  uint64_t record_offset(size_t i) const { return slots_[i].record_offset; }
  std::string_view raw_key(size_t i) const {
    return std::string_view(bytes_.data() + slots_[i].raw_offset, slots_[i].raw_size);
  }
  // The decoded text and the normalised key of entry i, in either form; a result that differs
  // from the stored bytes of a keys-only block is built in `scratch`.
  std::string_view text_of(size_t i, std::string& scratch) const;
  Result<std::string_view> norm_of(size_t i, const KeyMatcher& matcher,
                                   std::string& scratch) const;
  // A copy of the entry at position i (i < size()), in either form; copy_entry overwrites out,
  // reusing its buffers.
  Result<KeyEntry> entry(size_t i, const KeyMatcher& matcher) const;
  Result<void> copy_entry(size_t i, const KeyMatcher& matcher, KeyEntry& out) const;

  // Whether the block's normalised keys (engines 1 and 2) never decrease and lie within the
  // bounds its index record states, which the binary searches take for granted.
  Result<bool> in_order(const KeyMatcher& matcher) const;

  // The entry at position i of a prepared block (i < size()).
  KeyEntryView view(size_t i) const {
    const Slot& s = slots_[i];
    const char* base = bytes_.data();
    return KeyEntryView{std::string_view(base + s.text_offset, s.text_size),
                        std::string_view(base + s.raw_offset, s.raw_size),
                        std::string_view(base + s.norm_offset, s.norm_size), s.record_offset,
                        info_.first_entry_no + static_cast<int64_t>(i)};
  }

  // The position of entry entry_no; InvalidParameter "entry_no is out of range" when the block
  // does not hold it.
  Result<size_t> position_of(int64_t entry_no) const;
  // A view of entry entry_no in a prepared block; the same error.
  Result<KeyEntryView> view_of(int64_t entry_no) const;
  Result<KeyEntry> entry_at(int64_t entry_no, const KeyMatcher& matcher) const;

  // The first entry that matches the key (lower bound, then step back). With trim_retry, when
  // none matches, the key is shortened one character at a time and looked for again within this
  // block. An empty key finds nothing. Fails only when preparing a shortened key fails.
  Result<std::optional<size_t>> search(const KeyMatcher& matcher, std::string_view key_text,
                                       std::string_view key_norm, bool prefix,
                                       bool trim_retry) const;

 private:
  struct Slot {
    uint64_t record_offset;
    uint64_t raw_offset;
    uint64_t text_offset;
    uint64_t norm_offset;
    uint32_t raw_size;
    uint32_t text_size;
    uint32_t norm_size;
  };

  KeyBlock(const KeyBlockInfo& info, std::shared_ptr<const DbInfo> db_info)
      : info_(info), db_info_(std::move(db_info)) {}

  KeyBlockInfo info_;
  std::shared_ptr<const DbInfo> db_info_;
  bool prepared_ = true;
  size_t data_size_ = 0;  // the decoded block's length at the front of bytes_
  // Taken once from the database: a byte-wise UTF-8 text (not UTF-16), and a normalisation the
  // block does itself (no double-byte pairs, no engine-3 repair).
  bool utf8_bytes_ = false;
  bool own_norm_ = false;
  // The decoded block, then every decoded text and normalised key that differs from its raw key.
  std::string bytes_;
  std::vector<Slot> slots_;
};

}  // namespace mdx

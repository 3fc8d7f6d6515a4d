#include "mdx/storage/key_block.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mdx/storage/db_info.h"
#include "mdx/storage/key_normalization.h"
#include "mdx/utils/encoding.h"
#include "mdx/utils/utils.h"
#include "platform/text/utf8.h"

namespace mdx {

namespace text = ::quillory::text;

namespace {

constexpr uint64_t kMaxSpan = std::numeric_limits<uint32_t>::max();

// Whether a byte or 16-bit unit passes normalize_key's single-character rule unchanged.
inline bool kept_as_is(unsigned c, bool fold, bool strip) {
  if (c >= 0x80) return true;
  const bool upper = c >= 'A' && c <= 'Z';
  if (upper) return !fold;
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  return alnum || !strip;
}

// Whether normalize_key would return the raw bytes unchanged. A key of which no single byte
// (unit) would change is unchanged whatever the double-byte pairing, since pairs are kept whole.
// When this says no, normalize_key itself decides.
bool norm_is_identity(std::string_view raw, const KeyNormRule& rule) {
  if (rule.utf8_only) return text::is_valid_utf8(raw);
  if (!rule.fold && !rule.strip) return !rule.utf16 || raw.size() % 2 == 0;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (rule.utf16) {
    if (raw.size() % 2 != 0) return false;
    for (size_t i = 0; i < raw.size(); i += 2) {
      if (p[i + 1] == 0 && !kept_as_is(p[i], rule.fold, rule.strip)) return false;
    }
    return true;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!kept_as_is(p[i], rule.fold, rule.strip)) return false;
  }
  return true;
}

// normalize_key's single-character rule as tables, one per (fold, strip): `out` is the byte a
// character becomes, or -1 when it is dropped (bytes and 16-bit units of 128 and more are kept);
// `flags` tells of every byte whether it is not ASCII and whether the rule changes it, so one
// OR over a key's bytes answers both.
struct NormTable {
  static constexpr uint8_t kNotAscii = 1;
  static constexpr uint8_t kChanged = 2;
  int16_t out[128];
  uint8_t flags[256];

  constexpr NormTable(bool fold, bool strip) : out(), flags() {
    for (unsigned c = 0; c < 256; ++c) {
      if (c >= 128) {
        flags[c] = kNotAscii;
        continue;
      }
      const bool upper = c >= 'A' && c <= 'Z';
      const bool alnum = upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      out[c] = strip && !alnum ? int16_t{-1} : static_cast<int16_t>(fold && upper ? c + 32 : c);
      flags[c] = out[c] == static_cast<int16_t>(c) ? 0 : kChanged;
    }
  }

  static const NormTable& of(bool fold, bool strip) {
    static constexpr NormTable kTables[4] = {{false, false}, {false, true}, {true, false},
                                             {true, true}};
    return kTables[(fold ? 2 : 0) + (strip ? 1 : 0)];
  }
};

// Whether the rule's encoding keeps double-byte characters whole (GBK, Big5) or is not a plain
// ASCII label; such keys are left to normalize_key itself.
bool pairs_double_bytes(const KeyNormRule& rule) {
  for (char c : rule.encoding) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return ascii_iequals(rule.encoding, "gbk") || ascii_iequals(rule.encoding, "big5");
}

// Appends normalize_key of the n bytes at p to out under a rule without double-byte pairs. The
// normalised key is never longer than the key; out must have room for n more bytes when p lies
// inside out itself.
void append_normalized_bytes(std::string& out, const unsigned char* p, size_t n, bool utf16,
                             const NormTable& table) {
  if (!utf16) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned c = p[i];
      const int v = c < 0x80 ? table.out[c] : static_cast<int>(c);
      if (v >= 0) out.push_back(static_cast<char>(v));
    }
    return;
  }
  for (size_t i = 0; i + 1 < n; i += 2) {
    const unsigned lo = p[i];
    const unsigned hi = p[i + 1];
    const int v = hi == 0 && lo < 0x80 ? table.out[lo] : static_cast<int>(lo);
    if (v >= 0) {
      out.push_back(static_cast<char>(v));
      out.push_back(static_cast<char>(hi));
    }
  }
}

// The same for a key inside `out` itself, at raw_offset: reserving first keeps the key's bytes
// in place while they are read.
void append_normalized(std::string& out, size_t raw_offset, size_t n, bool utf16,
                       const NormTable& table) {
  out.reserve(out.size() + n);
  append_normalized_bytes(out, reinterpret_cast<const unsigned char*>(out.data() + raw_offset), n,
                          utf16, table);
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One pass over a key's bytes: NormTable flags of all of them together.
unsigned flags_of(std::string_view raw, const NormTable& table) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  unsigned seen = 0;
  for (size_t k = 0; k < raw.size(); ++k) seen |= table.flags[p[k]];
  return seen;
}

}  // namespace

Result<std::string_view> KeyBlock::parse_entry(std::string_view bytes, size_t& pos, bool utf16) {
  const size_t start = pos;
  if (!utf16) {
    const void* zero = std::memchr(bytes.data() + start, 0, bytes.size() - start);
    if (zero == nullptr) {
      pos = bytes.size();
      return bytes.substr(pos);  // empty, but inside the block: callers take its offset
    }
    const size_t end = static_cast<const char*>(zero) - bytes.data();
    pos = end + 1;
    return bytes.substr(start, end - start);
  }
  size_t i = start;
  for (; i + 2 <= bytes.size(); i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) {
      pos = i + 2;
      return bytes.substr(start, i - start);
    }
  }
  if (i != bytes.size()) return Err(MdxError::unexpected_eof());  // cut inside a unit
  pos = bytes.size();
  return bytes.substr(pos);
}

Result<std::shared_ptr<const KeyBlock>> KeyBlock::parse(std::string decoded,
                                                        const KeyBlockInfo& info,
                                                        const KeyMatcher& matcher, Form form) {
  const DbInfo& db = matcher.info();
  const KeyNormRule& rule = matcher.norm_rule();
  const bool utf16 = db.header.is_utf16;
  const size_t offset_width = db.header.engine_version == EngineVersion::kV1 ? 4 : 8;
  const size_t data_size = decoded.size();
  const bool utf8 = db.encoding == Encoding::utf8() && !utf16;

  std::shared_ptr<KeyBlock> block(new KeyBlock(info, matcher.shared_info()));
  const bool prepare = form == Form::kPrepared;
  block->prepared_ = prepare;
  block->data_size_ = data_size;
  block->utf8_bytes_ = utf8;
  std::string& bytes = block->bytes_;
  bytes = std::move(decoded);
  // Texts and normalised keys that differ from the raw bytes are appended: make room up front
  // so the buffer grows once (UTF-16 keys rarely equal their texts; UTF-8 ones usually do).
  if (prepare) bytes.reserve(utf16 ? data_size * 2 + 64 : data_size + data_size / 2 + 64);
  // Every entry takes at least its record offset, so the bytes bound the entry count.
  const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(info.entry_count, 0));
  block->slots_.reserve(std::min<uint64_t>(count, data_size / offset_width));

  const NormTable& table = NormTable::of(rule.fold, rule.strip);
  // Rules normalised here directly; engine 3's UTF-8 repair and double-byte encodings go
  // through normalize_key.
  const bool fast_norm = !rule.utf8_only && !pairs_double_bytes(rule);
  block->own_norm_ = fast_norm;

  std::string text;
  std::string norm;
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // A view over the decoded part only; the buffer may move as texts are appended.
    std::string_view data(bytes.data(), data_size);
    if (data_size - pos < offset_width) return Err(MdxError::unexpected_eof());
    Slot slot{};
    slot.record_offset = offset_width == 4 ? load_be32(data.data() + pos)
                                           : load_be64(data.data() + pos);
    pos += offset_width;
    MDX_ASSIGN_OR_RETURN(std::string_view raw, parse_entry(data, pos, utf16));
    slot.raw_offset = static_cast<uint64_t>(raw.data() - data.data());
    slot.raw_size = static_cast<uint32_t>(raw.size());
    if (!prepare) {
      block->slots_.push_back(slot);
      continue;
    }

    bool text_is_raw;
    bool norm_is_raw;
    if (!utf16) {
      // One pass tells whether the key is ASCII and whether the rule changes any of it.
      const unsigned seen = flags_of(raw, table);
      const bool ascii = (seen & NormTable::kNotAscii) == 0;
      const bool changes = (seen & NormTable::kChanged) != 0;
      // Well-formed UTF-8 without a byte-order mark decodes to itself (it holds no zero byte,
      // so there is no terminator to drop); anything else goes through decode_text.
      const bool valid_utf8 = ascii || text::is_valid_utf8(raw);
      if (utf8 && valid_utf8 && !raw.starts_with(kUtf8Bom)) {
        text_is_raw = true;
      } else {
        decode_text_into(raw, db.encoding, text);
        text_is_raw = text == raw;
      }
      norm_is_raw = rule.utf8_only ? valid_utf8 : !changes;
    } else {
      decode_text_into(raw, db.encoding, text);
      text_is_raw = text == raw;
      norm_is_raw = norm_is_identity(raw, rule);
    }
    if (text.size() > kMaxSpan) return Err(MdxError::invalid_data_format("Key too long"));
    const bool norm_here = !norm_is_raw && fast_norm && (!utf16 || raw.size() % 2 == 0);
    if (!norm_is_raw && !norm_here) {
      MDX_ASSIGN_OR_RETURN(norm, normalize_key(raw, rule));
      if (norm.size() > kMaxSpan) return Err(MdxError::invalid_data_format("Key too long"));
    }
    // Appending may move the buffer: raw is not used past this point.
    if (text_is_raw) {
      slot.text_offset = slot.raw_offset;
      slot.text_size = slot.raw_size;
    } else {
      slot.text_offset = bytes.size();
      slot.text_size = static_cast<uint32_t>(text.size());
      bytes.append(text);
    }
    if (norm_is_raw) {
      slot.norm_offset = slot.raw_offset;
      slot.norm_size = slot.raw_size;
    } else if (norm_here) {
      slot.norm_offset = bytes.size();
      append_normalized(bytes, slot.raw_offset, slot.raw_size, utf16, table);
      slot.norm_size = static_cast<uint32_t>(bytes.size() - slot.norm_offset);
    } else {
      slot.norm_offset = bytes.size();
      slot.norm_size = static_cast<uint32_t>(norm.size());
      bytes.append(norm);
    }
    block->slots_.push_back(slot);
  }
  return std::shared_ptr<const KeyBlock>(std::move(block));
}

Result<std::shared_ptr<const KeyBlock>> KeyBlock::prepare(std::shared_ptr<const KeyBlock> block,
                                                          const KeyMatcher& matcher) {
  if (block->prepared_) return block;
  return parse(block->bytes_.substr(0, block->data_size_), block->info_, matcher, Form::kPrepared);
}

std::string_view KeyBlock::text_of(size_t i, std::string& scratch) const {
  const Slot& s = slots_[i];
  if (prepared_) return std::string_view(bytes_.data() + s.text_offset, s.text_size);
  const std::string_view raw = raw_key(i);
  // As in parse: well-formed UTF-8 without a byte-order mark is its own text.
  if (utf8_bytes_ && ((flags_of(raw, NormTable::of(false, false)) & NormTable::kNotAscii) == 0 ||
                      (text::is_valid_utf8(raw) && !raw.starts_with(kUtf8Bom)))) {
    return raw;
  }
  decode_text_into(raw, db_info_->encoding, scratch);
  return scratch;
}

Result<std::string_view> KeyBlock::norm_of(size_t i, const KeyMatcher& matcher,
                                           std::string& scratch) const {
  const Slot& s = slots_[i];
  if (prepared_) return std::string_view(bytes_.data() + s.norm_offset, s.norm_size);
  const std::string_view raw = raw_key(i);
  const KeyNormRule& rule = matcher.norm_rule();
  const NormTable& table = NormTable::of(rule.fold, rule.strip);
  const bool unchanged = rule.utf8_only || rule.utf16
                             ? norm_is_identity(raw, rule)
                             : (flags_of(raw, table) & NormTable::kChanged) == 0;
  if (unchanged) return raw;
  if (own_norm_ && (!rule.utf16 || raw.size() % 2 == 0)) {
    scratch.clear();
    append_normalized_bytes(scratch, reinterpret_cast<const unsigned char*>(raw.data()),
                            raw.size(), rule.utf16, table);
    return std::string_view(scratch);
  }
  MDX_ASSIGN_OR_RETURN(scratch, normalize_key(raw, rule));
  return std::string_view(scratch);
}

Result<KeyEntry> KeyBlock::entry(size_t i, const KeyMatcher& matcher) const {
  KeyEntry out;
  MDX_TRY(copy_entry(i, matcher, out));
  return out;
}

Result<void> KeyBlock::copy_entry(size_t i, const KeyMatcher& matcher, KeyEntry& out) const {
  if (prepared_) {
    view(i).copy_to(out);
    return {};
  }
  // Texts and normalised keys are worked out straight into the entry's own strings.
  const std::string_view raw = raw_key(i);
  const KeyNormRule& rule = matcher.norm_rule();
  if (utf8_bytes_ && own_norm_) {
    // The common case in one pass over the key, as parse does it.
    const NormTable& table = NormTable::of(rule.fold, rule.strip);
    const unsigned seen = flags_of(raw, table);
    if ((seen & NormTable::kNotAscii) == 0 || (text::is_valid_utf8(raw) && !raw.starts_with(kUtf8Bom))) {
      out.key_text.assign(raw);
    } else {
      decode_text_into(raw, db_info_->encoding, out.key_text);
    }
    if ((seen & NormTable::kChanged) == 0) {
      out.key_norm.assign(raw);
    } else {
      out.key_norm.clear();
      append_normalized_bytes(out.key_norm, reinterpret_cast<const unsigned char*>(raw.data()),
                              raw.size(), false, table);
    }
    out.key_raw.assign(raw);
    out.record_offset = slots_[i].record_offset;
    out.entry_no = info_.first_entry_no + static_cast<int64_t>(i);
    return {};
  }
  const std::string_view text = text_of(i, out.key_text);
  if (text.data() != out.key_text.data()) out.key_text.assign(text);
  MDX_ASSIGN_OR_RETURN(std::string_view norm, norm_of(i, matcher, out.key_norm));
  if (norm.data() != out.key_norm.data()) out.key_norm.assign(norm);
  out.key_raw.assign(raw);
  out.record_offset = slots_[i].record_offset;
  out.entry_no = info_.first_entry_no + static_cast<int64_t>(i);
  return {};
}

Result<bool> KeyBlock::in_order(const KeyMatcher& matcher) const {
  if (matcher.compares_texts()) return true;
  // Two buffers, so the previous key stays readable while the next one is built.
  std::string scratch[2];
  std::string_view previous = info_.first_key_norm;
  for (size_t i = 0; i < slots_.size(); ++i) {
    MDX_ASSIGN_OR_RETURN(std::string_view norm, norm_of(i, matcher, scratch[i % 2]));
    if (compare_normalized(previous, norm, /*prefix=*/false) > 0) return false;
    previous = norm;
  }
  return compare_normalized(previous, info_.last_key_norm, /*prefix=*/false) <= 0;
}

Result<size_t> KeyBlock::position_of(int64_t entry_no) const {
  if (entry_no < info_.first_entry_no || entry_no - info_.first_entry_no >= info_.entry_count ||
      static_cast<uint64_t>(entry_no - info_.first_entry_no) >= slots_.size()) {
    return Err(MdxError::invalid_parameter("entry_no is out of range"));
  }
  return static_cast<size_t>(entry_no - info_.first_entry_no);
}

Result<KeyEntryView> KeyBlock::view_of(int64_t entry_no) const {
  MDX_ASSIGN_OR_RETURN(size_t i, position_of(entry_no));
  return view(i);
}

Result<KeyEntry> KeyBlock::entry_at(int64_t entry_no, const KeyMatcher& matcher) const {
  MDX_ASSIGN_OR_RETURN(size_t i, position_of(entry_no));
  return entry(i, matcher);
}

Result<std::optional<size_t>> KeyBlock::search(const KeyMatcher& matcher,
                                               std::string_view key_text,
                                               std::string_view key_norm, bool prefix,
                                               bool trim_retry) const {
  if (prepared_) {
    return search_with_retry(
        matcher, key_text, key_norm, trim_retry, [&](std::string_view text, std::string_view norm) {
          return find_first_match(slots_.size(), [&](size_t i) {
            KeyEntryView v = view(i);
            return matcher.compare(v.key_text, v.key_norm, text, norm, prefix);
          });
        });
  }
  // Only the probed keys are worked out, each into the scratch buffer.
  std::string scratch;
  std::optional<MdxError> failure;
  const bool texts = matcher.compares_texts();
  MDX_ASSIGN_OR_RETURN(
      std::optional<size_t> found,
      search_with_retry(matcher, key_text, key_norm, trim_retry,
                        [&](std::string_view text, std::string_view norm) {
                          return find_first_match(slots_.size(), [&](size_t i) {
                            if (texts) {
                              return matcher.compare(text_of(i, scratch), {}, text, norm, prefix);
                            }
                            Result<std::string_view> stored = norm_of(i, matcher, scratch);
                            if (!stored) {
                              if (!failure) failure = stored.error();
                              return 0;
                            }
                            return matcher.compare({}, *stored, text, norm, prefix);
                          });
                        }));
  if (failure) return Err(std::move(*failure));
  return found;
}

}  // namespace mdx

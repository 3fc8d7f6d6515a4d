#include "mdx/readers/zdb_reader_v3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mdx/readers/mdx_reader.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/utils/url_utils.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/round_trip_check.h"
#include "tests/fixtures/zdb_reader_fixture.h"

namespace mdx {
namespace {

using ::testing::Not;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixtures ------------------------------------------------------------------------------------

using fixtures::Written;

class ZdbReaderV3Test : public fixtures::ZdbReaderFixture {
 protected:
  static fixtures::DictDescription v3_spec(std::vector<fixtures::Entry> entries, size_t per_block = 64) {
    return description_of(std::move(entries), per_block, 3);
  }
};

std::vector<fixtures::Entry> entries_of(std::initializer_list<const char*> keys) {
  std::vector<fixtures::Entry> entries;
  for (const char* key : keys) entries.emplace_back(key, std::string("<i>") + key + "</i>");
  return entries;
}

std::string found_key(ZdbReader& reader, std::string_view key, bool prefix = false,
                      bool trim_retry = false, bool exact = true) {
  Result<std::optional<KeyEntry>> found = reader.find(key, prefix, trim_retry, exact);
  if (!found) return "error: " + found.error().describe();
  return *found ? (*found)->key_text : "<none>";
}

std::string keys_of(ZdbReader& reader) {
  Result<std::vector<KeyEntry>> all = reader.list_entries(0, reader.entry_count());
  if (!all) return "error: " + all.error().describe();
  std::string out;
  for (const KeyEntry& e : *all) out += (out.empty() ? "" : " ") + e.key_text;
  return out;
}

// Round trips ---------------------------------------------------------------------------------

struct RoundTripCase {
  std::string name;
  std::string encoding;
  fixtures::BlockCoding blocks;       // key and record blocks
  fixtures::BlockCoding index_coding;  // both indexes and the descriptors
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  const char* method_names[] = {"None", "Lzo", "Zlib", "Lzma", "Bzip2", "Lz4"};
  for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
    const std::string enc = std::string(encoding) == "UTF-8" ? "Utf8" : "Utf16";
    for (int method = 0; method <= 5; ++method) {
      cases.push_back({enc + method_names[method], encoding, fixtures::compressed(method),
                       fixtures::compressed(method)});
    }
    // Every frame encrypted under the UUID digest, descriptors and indexes included.
    cases.push_back({enc + "Xor", encoding,
                     fixtures::encrypted(fixtures::kZlib, fixtures::kSimpleXor),
                     fixtures::encrypted(fixtures::kLzo, fixtures::kSimpleXor)});
    cases.push_back({enc + "Salsa20", encoding,
                     fixtures::encrypted(fixtures::kLz4, fixtures::kSalsa20),
                     fixtures::encrypted(fixtures::kBzip2, fixtures::kSalsa20)});
  }
  return cases;
}

class ZdbV3RoundTripTest : public ZdbReaderV3Test,
                           public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ZdbV3RoundTripTest, EveryEntryKeyAndRecordComesBack) {
  const RoundTripCase& c = GetParam();
  fixtures::DictDescription desc = v3_spec(fixtures::round_trip_entries(11), 9);
  desc.encoding = c.encoding;
  desc.key_blocks = c.blocks;
  desc.record_blocks = c.blocks;
  desc.key_index = c.index_coding;
  desc.record_index = c.index_coding;
  desc.descriptors = c.index_coding;
  desc.record_block_size = 700;
  Written w = write(desc);
  const fixtures::Layout& layout = w.layout;
  ASSERT_GT(layout.key_blocks.size(), 10u);
  ASSERT_GT(layout.record_blocks.size(), 10u);

  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.info().header.engine_version, EngineVersion::kV3);
  EXPECT_EQ(reader.entry_count(), static_cast<int64_t>(layout.entries.size()));
  EXPECT_EQ(reader.info().record_data_size, layout.record_data_size);
  EXPECT_EQ(reader.key_block_index().block_count(), layout.key_blocks.size());
  EXPECT_EQ(reader.content_block_index().block_count(), layout.record_blocks.size());
  EXPECT_EQ(reader.record_blocks_offset(), layout.record_blocks.front().span.offset);
  EXPECT_EQ(reader.key_blocks_offset(), layout.key_blocks.front().span.offset);
  // Indexed sizes count whole frames, so each block's offset is where its frame lies.
  for (size_t i = 0; i < layout.record_blocks.size(); ++i) {
    EXPECT_EQ(reader.record_blocks_offset() + reader.content_block_index().blocks()[i].compressed_offset,
              layout.record_blocks[i].span.offset);
  }

  fixtures::expect_every_entry_round_trips(reader, desc, layout, /*check_norm=*/false);
}

INSTANTIATE_TEST_SUITE_P(AllCodings, ZdbV3RoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

// Collation -----------------------------------------------------------------------------------

// Keys are ordered and looked up with the header's collator: pinyin order, not code points, and
// case variants that the secondary strength puts equal form one run for the exact follow-up.
TEST_F(ZdbReaderV3Test, ChineseDictionaryIsSearchedInPinyinOrder) {
  struct Variant {
    const char* name;
    const char* encoding;
    const char* locale;  // empty: derived from the encoding
  } variants[] = {
      {"gbk", "GBK", ""},  // zh-Hans-u-co-pinyin-ks-level2-ka-shifted
      {"utf8", "UTF-8", "zh-Hans-u-co-pinyin-ks-level2"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    fixtures::DictDescription desc = v3_spec(
        entries_of({"中文", "北京", "Beijing", "中国", "阿", "上海", "beijing", "BEIJING", "汉字"}),
        2);
    desc.encoding = v.encoding;
    desc.default_sorting_locale = v.locale;
    Written w = write(desc, std::string(v.name) + ".mdx");
    ZdbReader reader = open(w.path);
    if (std::string(v.locale).empty()) {
      EXPECT_EQ(reader.info().header.default_sorting_locale,
                "zh-Hans-u-co-pinyin-ks-level2-ka-shifted");
    }
    // Han in pinyin order (a, bei jing, han zi, shang hai, zhong guo, zhong wen; code points
    // would put 上 and 中 first), then Latin; equal keys keep the writer's order.
    EXPECT_EQ(keys_of(reader), "阿 北京 汉字 上海 中国 中文 Beijing beijing BEIJING");

    for (const char* key : {"阿", "北京", "汉字", "上海", "中国", "中文"}) {
      EXPECT_EQ(found_key(reader, key), key);
    }
    // The run of collator-equal keys spans key blocks; exact picks the spelling asked for.
    EXPECT_EQ(found_key(reader, "beijing"), "beijing");
    EXPECT_EQ(found_key(reader, "BEIJING"), "BEIJING");
    EXPECT_EQ(found_key(reader, "Beijing"), "Beijing");
    EXPECT_EQ(found_key(reader, "BeiJing"), "Beijing");
    EXPECT_EQ(found_key(reader, "beijing", false, false, false), "Beijing");
    EXPECT_EQ(found_key(reader, "中", true, false, true), "中国");
    EXPECT_EQ(found_key(reader, "中国人", false, true, true), "中国");
    EXPECT_EQ(found_key(reader, "广州"), "<none>");
    Result<std::optional<KeyEntry>> found = reader.find("BEIJING", false, false, true);
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->entry_no, w.layout.entry_no("BEIJING"));
    EXPECT_EQ((*found)->key_raw, w.layout.entries[w.layout.entry_no("BEIJING")].key_raw);
    if (std::string(v.encoding) == "GBK") {
      EXPECT_EQ(reader.entry_by_index(w.layout.entry_no("中国"))->key_raw, "\xD6\xD0\xB9\xFA");
    }
    // Records of the GBK dictionary are decoded to UTF-8.
    KeyEntry entry = *reader.entry_by_index(w.layout.entry_no("汉字"));
    EXPECT_EQ(*reader.read_record_text(entry, true), "<i>汉字</i>");
  }
}

// With ka-shifted punctuation and spaces are ignorable: a stored "a-b c" and a query "abc" meet.
TEST_F(ZdbReaderV3Test, ShiftedCollatorMatchesAcrossPunctuation) {
  Written w = write(v3_spec(entries_of({"a-b c", "abd", "Apple", "apple!"}), 1));
  ZdbReader reader = open(w.path);
  EXPECT_EQ(found_key(reader, "abc"), "a-b c");
  EXPECT_EQ(found_key(reader, "apple!"), "apple!");
  EXPECT_EQ(found_key(reader, "APPLE"), "Apple");
  // Prefix mode cuts the stored key to the query's character count: "a-b c" becomes "a-".
  EXPECT_EQ(found_key(reader, "ab", true, false, true), "abd");
}

// Unit layout ---------------------------------------------------------------------------------

TEST_F(ZdbReaderV3Test, UnitsAreToldApartByOrderOnly) {
  fixtures::DictDescription desc = v3_spec(entries_of({"a", "b", "c"}), 2);
  desc.v3.unit_type = {4, 3, 2, 1};
  // The first descriptor is named after another unit but carries RecordData's attributes.
  desc.v3.descriptor[0] = "<KeyData encoding=\"UTF-8\" recordCount=\"3\"/>";
  // The RecordIndex unit's item count is not read.
  desc.v3.item_count[1] = 99;
  desc.v3.item_count[2] = 0;
  desc.v3.item_count[3] = 12345;
  Written w = write(desc);
  ZdbReader reader = open(w.path);
  EXPECT_EQ(keys_of(reader), "a b c");
  EXPECT_EQ(*reader.read_record_text(*reader.entry_by_index(2), true), "<i>c</i>");
}

TEST_F(ZdbReaderV3Test, UnitTypeOutsideOneToFourFails) {
  for (int unit = 0; unit < 4; ++unit) {
    for (uint8_t type : {uint8_t{0}, uint8_t{5}, uint8_t{255}}) {
      fixtures::DictDescription desc = v3_spec(entries_of({"a"}));
      desc.v3.unit_type[unit] = type;
      Written w = write(desc);
      EXPECT_EQ(open_error_text(w.path), "Invalid parameter: Invalid unit type:" + std::to_string(type))
          << "unit " << unit;
    }
  }
}

TEST_F(ZdbReaderV3Test, DescriptorVariantsThatOpen) {
  struct Case {
    const char* name;
    bool locale;
    bool nul;
  } cases[] = {{"locale+nul", true, true},
               {"no locale", false, true},
               {"no nul", true, false},
               {"neither", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::DictDescription desc = v3_spec(entries_of({"x", "y"}));
    desc.v3.descriptor_locale = c.locale;
    desc.v3.descriptor_nul = c.nul;
    // A locale in the descriptors changes nothing: the header's collator sorts.
    Written w = write(desc);
    ZdbReader reader = open(w.path);
    EXPECT_EQ(keys_of(reader), "x y");
  }
  // Counts with a leading "+", unknown attributes, declarations and comments are accepted.
  fixtures::DictDescription desc = v3_spec(entries_of({"x", "y"}));
  desc.v3.descriptor[0] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- d --><RecordData encoding=\"\" "
      "recordCount=\"+2\" extra=\"1\"><child recordCount=\"9\"/></RecordData>";
  desc.v3.descriptor[2] = std::string("<KeyData keyCount='+02' encoding='GBK' locale='fr'/>") + '\0';
  desc.v3.descriptor[3] = "<KeyBlockIndex blockCount=\"1\" encoding=\"x\"/>";
  Written w = write(desc);
  EXPECT_EQ(open_error_text(w.path), "opened");
}

TEST_F(ZdbReaderV3Test, DescriptorFailuresFailTheOpen) {
  struct Case {
    int unit;
    std::string descriptor;
    std::string error;
  } cases[] = {
      {0, "<RecordData recordCount=\"1\"/>", "Parser error: RecordData descriptor lacks the attribute `encoding`"},
      {1, "<RecordIndex encoding=\"UTF-8\"/>", "Parser error: RecordIndex descriptor lacks the attribute `recordCount`"},
      {2, "<KeyData keyCount=\"1\"/>", "Parser error: KeyData descriptor lacks the attribute `encoding`"},
      {3, "<KeyBlockIndex encoding=\"UTF-8\"/>", "Parser error: KeyBlockIndex descriptor lacks the attribute `blockCount`"},
      {0, "<RecordData encoding=\"a\" recordCount=\"-1\"/>", "Parser error: invalid recordCount `-1`: not an unsigned decimal number"},
      {0, "<RecordData encoding=\"a\" recordCount=\"1a\"/>", "Parser error: invalid recordCount `1a`: not an unsigned decimal number"},
      {0, "<RecordData encoding=\"a\" recordCount=\" 1\"/>", "Parser error: invalid recordCount ` 1`: not an unsigned decimal number"},
      {0, "<RecordData encoding=\"a\" recordCount=\"+\"/>", "Parser error: invalid recordCount `+`: not an unsigned decimal number"},
      {0, "<RecordData encoding=\"a\" recordCount=\"18446744073709551616\"/>", "Parser error: invalid recordCount `18446744073709551616`: number too large"},
      {3, "<KeyBlockIndex blockCount=\"4294967296\" encoding=\"a\"/>", "Parser error: invalid blockCount `4294967296`: number too large"},
      {2, "<KeyData keyCount=\"1\" encoding=\"a\" encoding=\"b\"/>", "Parser error: duplicate attribute at line 1, column 35"},
      {1, "<RecordIndex encoding=\"a\" recordCount=\"1\">", "Parser error: no element found at line 1, column 42"},
      {1, "", "Parser error: no element found at line 1, column 0"},
      {0, "<RecordData encoding=\"\xFF\" recordCount=\"1\"/>", "Invalid data format: Invalid UTF-8 (String): invalid utf-8 sequence of 1 bytes from index 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    fixtures::DictDescription desc = v3_spec(entries_of({"a"}));
    desc.v3.descriptor[c.unit] = c.descriptor;
    Written w = write(desc);
    EXPECT_EQ(open_error_text(w.path), c.error);
  }
}

TEST(ParseUnitDescriptor, OneTrailingNulIsDropped) {
  const std::string xml = "<RecordData encoding=\"UTF-8\" recordCount=\"12\"/>";
  for (const std::string& bytes : {xml, xml + '\0'}) {
    Result<UnitDescriptor> d = parse_unit_descriptor(bytes, UnitKind::kRecordData);
    ASSERT_TRUE(d.has_value()) << d.error().describe();
    EXPECT_EQ(d->count, 12u);
    EXPECT_EQ(d->encoding, "UTF-8");
  }
  // Only one NUL goes; a lone NUL byte is kept and is no document.
  Result<UnitDescriptor> two = parse_unit_descriptor(xml + '\0' + '\0', UnitKind::kRecordData);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().kind(), MdxErrorKind::kParser);
  Result<UnitDescriptor> lone = parse_unit_descriptor(std::string(1, '\0'), UnitKind::kRecordData);
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(lone.error().kind(), MdxErrorKind::kParser);
  EXPECT_THAT(lone.error().describe(), Not(HasSubstr("no element found")));
  Result<UnitDescriptor> empty = parse_unit_descriptor("", UnitKind::kRecordData);
  EXPECT_THAT(empty.error().describe(), HasSubstr("no element found"));
}

TEST(ParseUnitDescriptor, AttributesByUnit) {
  Result<UnitDescriptor> key_data = parse_unit_descriptor(
      "<KeyData keyCount=\"+7\" encoding=\"UTF-8\" locale=\"en-u\"/>", UnitKind::kKeyData);
  ASSERT_TRUE(key_data.has_value());
  EXPECT_EQ(key_data->count, 7u);
  EXPECT_EQ(key_data->locale, "en-u");
  Result<UnitDescriptor> no_locale = parse_unit_descriptor(
      "<KeyBlockIndex blockCount=\"4294967295\" encoding=\"UTF-8\"/>", UnitKind::kKeyBlockIndex);
  ASSERT_TRUE(no_locale.has_value());
  EXPECT_EQ(no_locale->count, 4294967295u);
  EXPECT_EQ(no_locale->locale, std::nullopt);
  // recordCount means nothing to KeyData, and keyCount nothing to RecordData.
  EXPECT_EQ(parse_unit_descriptor("<KeyData recordCount=\"1\" encoding=\"a\"/>", UnitKind::kKeyData)
                .error()
                .describe(),
            "Parser error: KeyData descriptor lacks the attribute `keyCount`");
  EXPECT_EQ(parse_unit_descriptor("<RecordData keyCount=\"1\" encoding=\"a\"/>",
                                  UnitKind::kRecordData)
                .error()
                .describe(),
            "Parser error: RecordData descriptor lacks the attribute `recordCount`");
  // Entities are the XML reader's business.
  Result<UnitDescriptor> entity = parse_unit_descriptor(
      "<RecordIndex encoding=\"a&amp;b\" recordCount=\"&#49;2\"/>", UnitKind::kRecordIndex);
  ASSERT_TRUE(entity.has_value());
  EXPECT_EQ(entity->encoding, "a&b");
  EXPECT_EQ(entity->count, 12u);
}

// Counts --------------------------------------------------------------------------------------

TEST_F(ZdbReaderV3Test, CountsMustAgree) {
  // 11 entries in the key blocks against recordCount and keyCount of 10.
  fixtures::DictDescription desc =
      v3_spec(entries_of({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}), 4);
  desc.v3.descriptor[0] = "<RecordData encoding=\"UTF-8\" recordCount=\"10\"/>";
  desc.v3.descriptor[2] = "<KeyData keyCount=\"10\" encoding=\"UTF-8\"/>";
  EXPECT_EQ(open_error_text(write(desc).path), "Invalid data format: Record count mismatch");

  fixtures::DictDescription only_record = v3_spec(entries_of({"a", "b"}));
  only_record.v3.descriptor[0] = "<RecordData encoding=\"UTF-8\" recordCount=\"3\"/>";
  EXPECT_EQ(open_error_text(write(only_record).path), "Invalid data format: Record count mismatch");

  fixtures::DictDescription only_key = v3_spec(entries_of({"a", "b"}));
  only_key.v3.descriptor[2] = "<KeyData keyCount=\"1\" encoding=\"UTF-8\"/>";
  EXPECT_EQ(open_error_text(write(only_key).path), "Invalid data format: Record count mismatch");

  // RecordIndex's recordCount is not compared.
  fixtures::DictDescription index_count = v3_spec(entries_of({"a", "b"}));
  index_count.v3.descriptor[1] = "<RecordIndex encoding=\"UTF-8\" recordCount=\"77\"/>";
  EXPECT_EQ(open_error_text(write(index_count).path), "opened");
}

TEST_F(ZdbReaderV3Test, EmptyDatabaseOpensAndFindsNothing) {
  Written w = write(v3_spec({}));
  ASSERT_EQ(w.layout.units.size(), 4u);
  EXPECT_EQ(w.layout.units[0].data.size, 0u);
  EXPECT_EQ(w.layout.units[2].data.size, 0u);
  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.entry_count(), 0);
  EXPECT_EQ(reader.key_block_index().block_count(), 0u);
  EXPECT_EQ(reader.content_block_index().block_count(), 0u);
  EXPECT_EQ(reader.info().record_data_size, 0u);
  EXPECT_EQ(found_key(reader, "a", true, true, true), "<none>");
  EXPECT_TRUE(reader.list_entries(0, 10)->empty());
  EXPECT_EQ(reader.entry_by_index(0).error().describe(), "Invalid parameter: Index out of range");
}

// The RecordData item count decides how many record-block index records are read.
TEST_F(ZdbReaderV3Test, RecordDataItemCountIsTheRecordBlockCount) {
  fixtures::DictDescription desc = v3_spec(entries_of({"a", "b", "c", "d"}), 2);
  desc.record_block_size = 1;  // one record per block
  desc.v3.item_count[0] = 2;
  Written w = write(desc);
  ASSERT_EQ(w.layout.record_blocks.size(), 4u);
  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.content_block_index().block_count(), 2u);
  EXPECT_EQ(reader.info().record_data_size, w.layout.record_blocks[2].data_offset);
  EXPECT_EQ(*reader.read_record_text(*reader.entry_by_index(1), false), "<i>b</i>");
  EXPECT_EQ(reader.read_record_text(*reader.entry_by_index(2), false).error().describe(),
            "Invalid parameter: offset not found in any block index entry");
}

// Bad input -----------------------------------------------------------------------------------

TEST_F(ZdbReaderV3Test, SizesTheFileCannotHoldFailWithoutHugeAllocations) {
  fixtures::DictDescription desc = v3_spec(entries_of({"a", "b", "c"}), 2);
  desc.record_index = fixtures::plain();
  desc.key_index = fixtures::plain();
  const std::string eof = "IO error: failed to fill whole buffer";
  // A size read from the file that the file cannot hold names the part it sizes; a count that
  // an index in memory cannot hold is no read of the file.
  struct Patch {
    const char* what;
    uint64_t (*offset)(const fixtures::Layout&);
    uint64_t value;
    int width;
    const char* names;  // null: the plain error
  } patches[] = {
      {"record data size", [](const fixtures::Layout& l) { return l.units[0].header.offset + 16; },
       0xFFFFFFFFFFFF, 8, "the record blocks"},
      {"record data size overflowing",
       [](const fixtures::Layout& l) { return l.units[0].header.offset + 16; },
       ~uint64_t{0} - 3, 8, "the record blocks"},
      {"key data size", [](const fixtures::Layout& l) { return l.units[2].header.offset + 16; },
       uint64_t{1} << 62, 8, "the key blocks"},
      {"record block count", [](const fixtures::Layout& l) { return l.units[0].header.offset + 12; },
       0xFFFFFFFF, 4, nullptr},
      {"descriptor stored size",
       [](const fixtures::Layout& l) { return l.units[1].descriptor.offset + 4; }, 0xFFFFFFF0, 4,
       "the RecordIndex descriptor"},
      {"index frame stored size", [](const fixtures::Layout& l) { return l.record_index.offset + 4; },
       0xFFFFFFF0, 4, "the record-block index"},
      {"key index frame stored size",
       [](const fixtures::Layout& l) { return l.key_index.offset + 4; }, 0xFFFFFFF0, 4,
       "the key-block index"},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    Written w = write(desc);
    patch_be(w.path, p.offset(w.layout), p.value, p.width);
    const std::string error = open_error_text(w.path);
    if (p.names == nullptr) {
      EXPECT_EQ(error, eof);
    } else {
      EXPECT_THAT(error, StartsWith(eof + ": the file ends after " +
                                    std::to_string(w.layout.file_size) + " bytes, inside " +
                                    p.names + " ("));
    }
  }

  // blockCount beyond what the key-block index holds.
  fixtures::DictDescription blocks = desc;
  blocks.v3.descriptor[3] = "<KeyBlockIndex blockCount=\"4294967295\" encoding=\"UTF-8\"/>";
  EXPECT_EQ(open_error_text(write(blocks).path), eof);

  // A frame whose decompressed size is huge but whose payload is tiny decodes to an error.
  fixtures::DictDescription lz4 = desc;
  lz4.descriptors = fixtures::compressed(fixtures::kLz4);
  Written w = write(lz4);
  patch_be(w.path, w.layout.units[0].descriptor.offset, 0xFFFFFFF0, 4);
  EXPECT_EQ(ZdbReader::open_file(w.path).error().kind(),
            MdxErrorKind::kCompression);
}

TEST_F(ZdbReaderV3Test, TruncatedFilesFailToOpenWithEof) {
  Written w = write(v3_spec(entries_of({"a", "b", "c", "d"}), 2));
  const std::string full = *fixtures::read_raw(w.path);
  ASSERT_EQ(w.layout.units.back().descriptor.end(), full.size());
  for (uint64_t size = w.layout.header.end(); size < full.size(); ++size) {
    ASSERT_TRUE(fixtures::write_raw(w.path, std::string_view(full).substr(0, size)).has_value());
    EXPECT_THAT(open_error_text(w.path),
                StartsWith("IO error: failed to fill whole buffer: the file ends after " +
                           std::to_string(size) + " bytes, "))
        << size;
  }
  // Nothing after the fourth unit is read.
  ASSERT_TRUE(fixtures::write_raw(w.path, full + "trailing bytes").has_value());
  EXPECT_EQ(open_error_text(w.path), "opened");
}

TEST_F(ZdbReaderV3Test, DamagedBlocksFailTheirReads) {
  fixtures::DictDescription desc = v3_spec(entries_of({"a", "b", "c", "d"}), 2);
  desc.record_block_size = 1;
  Written w = write(desc);
  // The checksum of the second record block's storage block (after the 8-byte frame head).
  ASSERT_TRUE(fixtures::xor_byte(w.path, w.layout.record_blocks[1].span.offset + 8 + 7, 0x01)
                  .has_value());
  ZdbReader reader = open(w.path);
  EXPECT_EQ(*reader.read_record_text(*reader.entry_by_index(0), false), "<i>a</i>");
  Result<std::string> damaged = reader.read_record_text(*reader.entry_by_index(1), false);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), MdxErrorKind::kCrcMismatch);
  EXPECT_EQ(reader.content_block_cache().size(), 1u);

  // A damaged descriptor fails the open with the frame's error.
  Written d = write(desc, "descriptor.mdx");
  ASSERT_TRUE(fixtures::xor_byte(d.path, d.layout.units[2].descriptor.offset + 8 + 7, 0x01)
                  .has_value());
  EXPECT_THAT(open_error_text(d.path), StartsWith("CRC mismatch"));
}

// A one-byte UUID gives an 8-byte block key: Salsa20 blocks cannot be decrypted with it, the
// other blocks read normally.
TEST_F(ZdbReaderV3Test, OneByteUuidLeavesSalsa20BlocksUnreadable) {
  fixtures::DictDescription desc = v3_spec(entries_of({"a", "b"}));
  desc.uuid = "u";
  desc.key_blocks = fixtures::encrypted(fixtures::kZlib, fixtures::kSimpleXor);
  desc.record_blocks = fixtures::encrypted(fixtures::kZlib, fixtures::kSalsa20);
  Written w = write(desc);
  ZdbReader reader = open(w.path);
  EXPECT_EQ(reader.info().block_key.size(), 8u);
  Result<KeyEntry> entry = reader.entry_by_index(1);
  ASSERT_TRUE(entry.has_value()) << entry.error().describe();
  EXPECT_EQ(entry->key_text, "b");
  EXPECT_EQ(reader.read_record_bytes(*entry, false).error().describe(),
            "Invalid parameter: Key buffer too small");
}

// Any single damaged byte gives errors or wrong answers, never a crash, a hang or a huge
// allocation (run under the sanitizers in CI).
TEST_F(ZdbReaderV3Test, DamagedBytesNeverCrash) {
  for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
    fixtures::DictDescription desc = v3_spec({{"alpha", "@@@LINK=beta"},
                                       {"beta", "<b>beta</b>"},
                                       {"gamma", "@@@LINK=gamma"},
                                       {"delta", "@@@LINK=alpha"},
                                       {"epsilon", "e"}},
                                      2);
    desc.encoding = encoding;
    desc.key_index = fixtures::plain();
    desc.key_blocks = fixtures::plain();
    desc.record_blocks = fixtures::plain();
    desc.record_index = fixtures::plain();
    desc.descriptors = fixtures::plain();
    desc.record_block_size = 20;
    Written w = write(desc, "damaged.mdx");
    fixtures::read_every_damaged_copy(w.path, w.layout.header.end());
  }
}

// Through the library's face ------------------------------------------------------------------

TEST_F(ZdbReaderV3Test, DictionaryWithResourceFilesThroughMdxReader) {
  const std::string dict = dir_.file("Lexicon.mdx");
  fixtures::DictDescription desc = v3_spec({{"apple", "<b>apple</b> <img src=\"/img/a.png\">"},
                                     {"Apple", "@@@LINK=apple"},
                                     {"pear", "pear"}},
                                    1);
  desc.record_blocks = fixtures::encrypted(fixtures::kZlib, fixtures::kSalsa20);
  ASSERT_TRUE(fixtures::write_mdx(dict, desc).has_value());

  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  fixtures::DictDescription first = v3_spec({{"/img/a.png", png},
                                      {"/style.css", "b{}"},
                                      {"/link.css", "@@@LINK=/style.css"}},
                                     1);
  first.descriptors = fixtures::encrypted(fixtures::kNoCompression, fixtures::kSimpleXor);
  first.key_blocks = fixtures::encrypted(fixtures::kLzma, fixtures::kSalsa20);
  auto mdd0 = fixtures::write_mdd(fixtures::mdd_path(dict), first);
  ASSERT_TRUE(mdd0.has_value()) << mdd0.error().describe();
  // Engine 3 stores resource paths as they are, slashes and all.
  EXPECT_EQ(mdd0->entries[mdd0->entry_no("/img/a.png")].key_raw, "/img/a.png");
  fixtures::DictDescription second = v3_spec({{"/style.css", "ignored"}, {"/js/x.js", "x()"}});
  ASSERT_TRUE(fixtures::write_mdd(fixtures::mdd_path(dict, 2), second).has_value());

  Result<std::unique_ptr<MdxReader>> opened = MdxReader::open(*Url::from_file_path(dict));
  ASSERT_TRUE(opened.has_value()) << opened.error().describe();
  MdxReader& reader = **opened;
  EXPECT_EQ(reader.entry_count(), 3);
  Result<std::optional<KeyEntry>> apple = reader.find("Apple", false, false, true);
  ASSERT_TRUE(apple.has_value() && apple->has_value());
  EXPECT_EQ((*apple)->key_text, "Apple");
  EXPECT_EQ(*reader.entry_html(**apple), "<b>apple</b> <img src=\"/img/a.png\">");

  MddReader* mdd = reader.mdd();
  ASSERT_NE(mdd, nullptr);
  auto resource = [&](std::string_view path) -> std::string {
    Result<std::optional<std::string>> got = mdd->get_resource(path);
    if (!got) return "error: " + got.error().describe();
    return *got ? **got : "<none>";
  };
  EXPECT_EQ(resource("/img/a.png"), png);
  EXPECT_EQ(resource("/style.css"), "b{}");
  EXPECT_EQ(resource("/link.css"), "b{}");
  EXPECT_EQ(resource("/js/x.js"), "x()");
  EXPECT_EQ(resource("\\img\\a.png"), "<none>");
  EXPECT_EQ(resource("/img/b.png"), "<none>");
}

}  // namespace
}  // namespace mdx

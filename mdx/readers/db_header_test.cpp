#include "mdx/readers/db_header.h"

#include <gtest/gtest.h>

#include <fstream>

#include "mdx/crypto/digest.h"
#include "mdx/utils/io_utils.h"
#include "tests/fixtures/fixture_codec.h"
#include "tests/fixtures/fixture_text.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace mdx {
namespace {

std::string error_of(const Result<DbHeader>& r) {
  return r.has_value() ? "<success>" : r.error().describe();
}

DbHeader parsed(const std::string& text) {
  auto r = parse_db_header(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << r.error().describe();
  return r.has_value() ? *r : DbHeader{};
}

std::string v2(const std::string& attributes) {
  return "<Dictionary RequiredEngineVersion=\"2.0\" " + attributes + "/>";
}

// ---- the root scanner ------------------------------------------------------------------

TEST(HeaderRootScanTest, ValuesComeThroughRaw) {
  const std::string description = "&lt;font color=&quot;red&quot;&gt;Lexicon&lt;/font&gt; &amp; co";
  const std::string stylesheet = "1\r\n<span class=\"a\">\r\n</span>\n2\n  <b>\n</b>";
  const std::string text = "<Dictionary GeneratedByEngineVersion=\"2.0\"\r\n Description=\"" +
                           description + "\" StyleSheet='" + stylesheet + "'\tTitle = \"  T  \">";
  auto root = scan_header_root(text);
  ASSERT_TRUE(root.has_value()) << root.error().describe();
  EXPECT_EQ(root->name, "Dictionary");
  const HeaderAttributes expected = {{"GeneratedByEngineVersion", "2.0"},
                                     {"Description", description},
                                     {"StyleSheet", stylesheet},
                                     {"Title", "  T  "}};
  EXPECT_EQ(root->attributes, expected);
}

TEST(HeaderRootScanTest, FindsTheFirstElement) {
  struct Case {
    std::string text;
    const char* name;
    HeaderAttributes attributes;
  } cases[] = {
      {"<Library_Data a=\"1\"/>", "Library_Data", {{"a", "1"}}},
      {"\xEF\xBB\xBF<x/>", "x", {}},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- a <comment> -->\n"
       "<!DOCTYPE d [ <!ENTITY e \"<>\"> ]>text &amp; more<d k='v>w'>",
       "d",
       {{"k", "v>w"}}},
      {"<![CDATA[<not-me/>]]><root/>", "root", {}},
      // Nothing after the root's start tag is read, well-formed or not.
      {"<a x=\"1\"> <<< & </b>", "a", {{"x", "1"}}},
      {"<a x=\"1\"y='2'>", "a", {{"x", "1"}, {"y", "2"}}},
      {"<a\nx\n=\n\"1\"\n/>", "a", {{"x", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto root = scan_header_root(c.text);
    ASSERT_TRUE(root.has_value()) << root.error().describe();
    EXPECT_EQ(root->name, c.name);
    EXPECT_EQ(root->attributes, c.attributes);
  }
}

TEST(HeaderRootScanTest, Failures) {
  struct Case {
    std::string text;
    const char* error_prefix;
  } cases[] = {
      {"", "Invalid data format: No root element found in XML"},
      {"just text", "Invalid data format: No root element found in XML"},
      {"<?xml version=\"1.0\"?><!-- c -->", "Invalid data format: No root element found in XML"},
      {"<Dictionary Title=\"x\"", "Invalid data format: Failed to parse XML: "},
      {"<Dictionary Title=\"x>", "Invalid data format: Failed to parse XML: "},
      {"<!-- never closed <a/>", "Invalid data format: Failed to parse XML: "},
      {"</a><b/>", "Invalid data format: Failed to parse XML: "},
      {"<a x=\"1\" x=\"2\"/>", "Invalid data format: Failed to parse XML attributes: "},
      {"<a x=1/>", "Invalid data format: Failed to parse XML attributes: "},
      {"<a x/>", "Invalid data format: Failed to parse XML attributes: "},
      {"<a x=/>", "Invalid data format: Failed to parse XML attributes: "},
      {"<a =\"1\"/>", "Invalid data format: Failed to parse XML attributes: "},
      {"<a\xFF/>", "Invalid data format: Invalid UTF-8 in XML: "},
      {"<a k\xFF=\"1\"/>", "Invalid data format: Invalid UTF-8 in attribute key: "},
      {"<a k=\"\xC3\"/>", "Invalid data format: Invalid UTF-8 in attribute value: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto root = scan_header_root(c.text);
    ASSERT_FALSE(root.has_value());
    EXPECT_TRUE(root.error().describe().starts_with(c.error_prefix)) << root.error().describe();
  }
}

// ---- attribute rules -------------------------------------------------------------------

TEST(HeaderAttributeTest, BoolAttribute) {
  const HeaderAttributes attrs = {{"Y", "YES"}, {"N", "No"},     {"T", "true"},
                                  {"B", " yes"}, {"E", ""},      {"D", "yes"},
                                  {"D", "no"}};
  struct Case {
    const char* name;
    bool default_value;
    bool result;
  } cases[] = {
      {"Y", false, true}, {"N", true, false}, {"T", false, false}, {"T", true, true},
      {"B", false, false}, {"E", true, true},  {"missing", true, true}, {"y", false, false},
      {"D", false, true},  // the first of two equal names
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_bool_attribute(attrs, c.name, c.default_value), c.result) << c.name;
  }
}

TEST(HeaderAttributeTest, ContentType) {
  EXPECT_EQ(*parse_content_type("Html"), DbContentType::kHtml);
  EXPECT_EQ(*parse_content_type("HTML"), DbContentType::kHtml);
  EXPECT_EQ(*parse_content_type("text"), DbContentType::kText);
  EXPECT_EQ(*parse_content_type("Binary"), DbContentType::kBinary);
  auto bad = parse_content_type("Htm");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().describe(), "Invalid data format: Unsupported content type:Htm");
  bad = parse_content_type(std::string(3000, 'h'));  // a file's text is quoted only in part
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().describe(), "Invalid data format: Unsupported content type:" + std::string(100, 'h') + "…" +
                                        std::string(100, 'h'));
}

TEST(HeaderAttributeTest, DefaultSortingLocale) {
  struct Case {
    const char* encoding;
    bool case_sensitive, strip;
    const char* locale;
  } cases[] = {
      {"utf-8", false, true, "en-u-ks-level2-ka-shifted"},
      {"UTF-8", true, false, "en-u-ks-level3"},
      {"GBK", false, true, "zh-Hans-u-co-pinyin-ks-level2-ka-shifted"},
      {"big5", true, true, "zh-Hant-u-co-pinyin-ks-level3-ka-shifted"},
      {"gb18030", false, false, "en-u-ks-level2"},
      {"gb2312", false, true, "en-u-ks-level2-ka-shifted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_sorting_locale(c.encoding, c.case_sensitive, c.strip), c.locale);
  }
}

// ---- parse_db_header -------------------------------------------------------------------

TEST(ParseDbHeaderTest, EngineVersion) {
  struct Case {
    const char* value;  // null: attribute missing
    int engine;         // 0: fails
    const char* error;
  } cases[] = {
      {"2.0", 2, nullptr},     {"2", 2, nullptr},       {"2.99", 2, nullptr},
      {"2.", 2, nullptr},      {"+1", 1, nullptr},      {"1e0", 1, nullptr},
      {"3.0", 3, nullptr},     {"3.999", 3, nullptr},   {".3e1", 3, nullptr},
      {"4", 0, "400"},         {"4.0", 0, "400"},       {"0.99", 0, "99"},
      {" 2.0", 0, "0"},        {"2.0 ", 0, "0"},        {"", 0, "0"},
      {nullptr, 0, "0"},       {"two", 0, "0"},         {"-2", 0, "0"},
      {"nan", 0, "0"},         {"inf", 0, "4294967295"}, {"1e39", 0, "4294967295"},
      {"1e-50", 0, "0"},       {"42949672.96", 0, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<missing>");
    std::string text = c.value ? std::string("<D RequiredEngineVersion=\"") + c.value + "\"/>"
                               : std::string("<D/>");
    auto r = parse_db_header(text);
    if (c.engine != 0) {
      ASSERT_TRUE(r.has_value()) << r.error().describe();
      EXPECT_EQ(static_cast<int>(r->engine_version), c.engine);
    } else {
      EXPECT_EQ(error_of(r), std::string("Invalid data format: Unsupported engine version: ") +
                                 c.error);
    }
  }
}

TEST(ParseDbHeaderTest, Encrypted) {
  struct Case {
    const char* value;
    EncryptionType type;
  } cases[] = {
      {"1", EncryptionType::kBit0},     {"2", EncryptionType::kKeyIndex},
      {"+2", EncryptionType::kKeyIndex}, {"02", EncryptionType::kKeyIndex},
      {"3", EncryptionType::kBit0AndKeyIndex}, {"0", EncryptionType::kNone},
      {"4", EncryptionType::kNone},     {"-2", EncryptionType::kNone},
      {"", EncryptionType::kNone},      {"+", EncryptionType::kNone},
      {" 2", EncryptionType::kNone},    {"2x", EncryptionType::kNone},
      {"4294967298", EncryptionType::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(v2(std::string("Encrypted=\"") + c.value + "\"")).encrypted, c.type)
        << c.value;
  }
  EXPECT_FALSE(key_index_encrypted(EncryptionType::kBit0));
  EXPECT_TRUE(key_index_encrypted(EncryptionType::kKeyIndex));
  EXPECT_TRUE(key_index_encrypted(EncryptionType::kBit0AndKeyIndex));
}

TEST(ParseDbHeaderTest, TypicalDictionaryHeader) {
  const DbHeader h = parsed(
      "<Dictionary GeneratedByEngineVersion=\"2.0\" RequiredEngineVersion=\"2.0\" Format=\"Html\" "
      "KeyCaseSensitive=\"No\" StripKey=\"Yes\" Encrypted=\"2\" Encoding=\"UTF-8\" "
      "CreationDate=\"2020-1-1\" Compact=\"Yes\" Compat=\"No\" Left2Right=\"Yes\" "
      "DataSourceFormat=\"106\" StyleSheet=\"1\n<b>\n</b>\" Title=\"Lexicon\" "
      "Description=\"&lt;p&gt;About&lt;/p&gt;\" UUID=\"u-1\"/>");
  DbHeader expected;
  expected.root_element = "dictionary";
  expected.description = "&lt;p&gt;About&lt;/p&gt;";
  expected.title = "Lexicon";
  expected.stylesheet = "1\n<b>\n</b>";
  expected.uuid = "u-1";
  expected.default_sorting_locale = "en-u-ks-level2-ka-shifted";
  expected.encoding = "utf-8";
  expected.compact = true;
  expected.key_case_sensitive = false;
  expected.strip_key = true;
  expected.left_to_right = true;
  expected.is_binary = false;
  expected.is_utf16 = false;
  expected.engine_version = EngineVersion::kV2;
  expected.content_type = DbContentType::kHtml;
  expected.encrypted = EncryptionType::kKeyIndex;
  EXPECT_EQ(h, expected);
}

// The defaults that depend on the engine and the content type.
TEST(ParseDbHeaderTest, DefaultsByEngineAndContent) {
  struct Case {
    const char* name;
    std::string text;
    DbContentType content;
    const char* encoding;
    bool utf16, case_sensitive, strip;
    const char* locale;
  } cases[] = {
      {"engine-2 resource file", "<Library_Data RequiredEngineVersion=\"2.0\"/>",
       DbContentType::kBinary, "utf-16le", true, true, false, ""},
      {"engine-1 text", "<Dictionary RequiredEngineVersion=\"1.2\" Format=\"Text\"/>",
       DbContentType::kText, "utf-16le", true, false, true, "en-u-ks-level2-ka-shifted"},
      // Engine 3 reads ContentType, not Format, and binary keys are not case-sensitive there.
      {"engine-3 resource file", "<Library_Data RequiredEngineVersion=\"3.0\" Format=\"Html\"/>",
       DbContentType::kBinary, "utf-8", false, false, true, ""},
      {"engine-3 html", "<Dictionary RequiredEngineVersion=\"3.0\" ContentType=\"Html\"/>",
       DbContentType::kHtml, "utf-8", false, false, true, "en-u-ks-level2-ka-shifted"},
      {"empty Format", v2("Format=\"\" Encoding=\"\""), DbContentType::kBinary, "utf-16le", true,
       true, false, ""},
      {"given locale", v2("Format=\"Html\" DefaultSortingLocale=\"fr-u-ks-level1\""),
       DbContentType::kHtml, "utf-16le", true, false, true, "fr-u-ks-level1"},
      {"utf-16be counts as UTF-16", v2("Format=\"Html\" Encoding=\"UTF-16BE\""),
       DbContentType::kHtml, "utf-16be", true, false, true, "en-u-ks-level2-ka-shifted"},
      {"GBK", v2("Format=\"Html\" Encoding=\"GBK\""), DbContentType::kHtml, "gbk", false, false,
       true, "zh-Hans-u-co-pinyin-ks-level2-ka-shifted"},
      {"case-sensitive big5", v2("Format=\"Text\" Encoding=\"Big5\" KeyCaseSensitive=\"yes\""),
       DbContentType::kText, "big5", false, true, true, "zh-Hant-u-co-pinyin-ks-level3-ka-shifted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DbHeader h = parsed(c.text);
    EXPECT_EQ(h.content_type, c.content);
    EXPECT_EQ(h.is_binary, c.content == DbContentType::kBinary);
    EXPECT_EQ(h.encoding, c.encoding);
    EXPECT_EQ(h.is_utf16, c.utf16);
    EXPECT_EQ(h.key_case_sensitive, c.case_sensitive);
    EXPECT_EQ(h.strip_key, c.strip);
    EXPECT_EQ(h.default_sorting_locale, c.locale);
    EXPECT_TRUE(h.left_to_right);
    EXPECT_FALSE(h.compact);
  }
}

TEST(ParseDbHeaderTest, CompactAndDirection) {
  EXPECT_TRUE(parsed(v2("Compat=\"Yes\"")).compact);
  EXPECT_TRUE(parsed(v2("Compat=\"No\" Compact=\"yes\"")).compact);
  EXPECT_TRUE(parsed(v2("Compat=\"maybe\" Compact=\"YES\"")).compact);
  EXPECT_FALSE(parsed(v2("Compact=\"no\"")).compact);
  EXPECT_FALSE(parsed(v2("Left2Right=\"No\"")).left_to_right);
  EXPECT_EQ(parsed("<\xC3\x84rger RequiredEngineVersion=\"2\"/>").root_element, "\xC3\xA4rger");
}

TEST(ParseDbHeaderTest, FailuresAfterTheVersion) {
  EXPECT_EQ(error_of(parse_db_header(v2("Format=\"Htm\""))),
            "Invalid data format: Unsupported content type:Htm");
  EXPECT_EQ(error_of(parse_db_header(v2("Format=\"Html\" Format=\"Text\""))).rfind(
                "Invalid data format: Failed to parse XML attributes: ", 0),
            0u);
}

// ---- the container and DbInfo ----------------------------------------------------------

std::string utf16le(std::string_view utf8) {
  return fixtures::encode_text(utf8, fixtures::TextEncoding::kUtf16Le);
}

std::string container(const std::string& header_bytes) {
  std::string out;
  fixtures::put_be(out, header_bytes.size(), 4);
  out += header_bytes;
  fixtures::put_le32(out, fixtures::adler32(header_bytes));
  return out;
}

class ReadDbInfoTest : public ::testing::Test {
 protected:
  Result<DbInfo> read(const std::string& file_bytes, uint64_t* position = nullptr) {
    const std::string path = dir_.file("db.mdx");
    std::ofstream(path, std::ios::binary) << file_bytes;
    auto reader = BufferedFileReader::open(path);
    EXPECT_TRUE(reader.has_value());
    Result<DbInfo> info = read_db_info(*reader);
    if (position != nullptr) *position = reader->position();
    return info;
  }

  fixtures::TempDir dir_;
};

TEST_F(ReadDbInfoTest, Utf16HeaderWithTrailingNul) {
  const std::string text =
      "<Dictionary GeneratedByEngineVersion=\"2.0\" RequiredEngineVersion=\"2.0\" "
      "Format=\"Html\" KeyCaseSensitive=\"No\" StripKey=\"Yes\" Encoding=\"UTF-8\" "
      "Description=\"&lt;font size=2&gt;\xE6\xB1\x89&lt;/font&gt;\" StyleSheet=\"1\r\n<b>\r\n</b>\r\n\"/>";
  const std::string header_bytes = utf16le(text) + std::string(2, '\0');
  uint64_t position = 0;
  auto info = read(container(header_bytes) + "engine data", &position);
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_EQ(position, 8 + header_bytes.size());
  EXPECT_EQ(info->header_text, text);
  const DbHeader& h = info->header;
  EXPECT_EQ(h.engine_version, EngineVersion::kV2);
  EXPECT_EQ(info->header.engine_version, EngineVersion::kV2);
  EXPECT_EQ(h.content_type, DbContentType::kHtml);
  EXPECT_EQ(h.encoding, "utf-8");
  EXPECT_FALSE(h.key_case_sensitive);
  EXPECT_TRUE(h.strip_key);
  EXPECT_EQ(h.default_sorting_locale, "en-u-ks-level2-ka-shifted");
  EXPECT_EQ(h.description, "&lt;font size=2&gt;\xE6\xB1\x89&lt;/font&gt;");
  EXPECT_EQ(h.stylesheet, "1\r\n<b>\r\n</b>\r\n");
  EXPECT_EQ(info->encoding, Encoding::utf8());
  ASSERT_NE(info->collator, nullptr);
  EXPECT_EQ(info->collator->locale(), "en-u-ks-level2-ka-shifted");
  EXPECT_EQ(info->block_key, "");
  EXPECT_EQ(info->record_data_size, 0u);

  const DbInfo copy = info->clone();
  EXPECT_EQ(copy.collator.get(), info->collator.get());
  EXPECT_EQ(copy.header, info->header);
  EXPECT_EQ(copy.header_text, info->header_text);
}

TEST_F(ReadDbInfoTest, ResourceFileGetsTheRootCollatorAndUtf16) {
  auto info = read(container(utf16le("<Library_Data RequiredEngineVersion=\"2.0\"/>") +
                             std::string(2, '\0')));
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_TRUE(info->header.is_binary);
  EXPECT_EQ(info->header.default_sorting_locale, "");
  EXPECT_EQ(info->collator->locale(), "");
  EXPECT_EQ(info->encoding, Encoding::utf16le());
}

TEST_F(ReadDbInfoTest, Engine3BlockKeyFromTheUuid) {
  auto info = read(container(
      "<Dictionary RequiredEngineVersion=\"3.0\" ContentType=\"Html\" UUID=\"6b0f-a1\"/>"));
  ASSERT_TRUE(info.has_value()) << info.error().describe();
  EXPECT_EQ(info->header.engine_version, EngineVersion::kV3);
  EXPECT_EQ(info->block_key, fixtures::xxh64_digest128("6b0f-a1"));
  EXPECT_EQ(info->block_key.size(), 16u);
  EXPECT_EQ(info->encoding, Encoding::utf8());
}

TEST_F(ReadDbInfoTest, ContainerAndDbInfoFailures) {
  auto cut = [](const std::string& where) {
    return MdxError::io(IoErrorKind::kUnexpectedEof, "failed to fill whole buffer: " + where);
  };
  const std::string good = container(utf16le("<D RequiredEngineVersion=\"2.0\"/>"));
  std::string bad_checksum = good;
  bad_checksum.replace(bad_checksum.size() - 4, 4, "\x01\x02\x03\x04");
  const uint32_t computed = fixtures::adler32(good.substr(4, good.size() - 8));
  const uint32_t reversed = (computed >> 24) | ((computed >> 8) & 0xff00) |
                            ((computed << 8) & 0xff0000) | (computed << 24);
  struct Case {
    const char* name;
    std::string file;
    MdxError error;
  } cases[] = {
      {"empty file", "", cut("the file ends after 0 bytes, before the header length (4 bytes at offset 0)")},
      {"length only", std::string("\0\0\0\x05", 4),
       cut("the file ends after 4 bytes, before the header (5 bytes at offset 4)")},
      {"length past the end", std::string("\xff\xff\xff\xf0", 4) + "<D/>",
       cut("the file ends after 8 bytes, inside the header (4294967280 bytes at offset 4)")},
      {"checksum cut", good.substr(0, good.size() - 1),
       cut("the file ends after " + std::to_string(good.size() - 1) +
           " bytes, inside the header checksum (4 bytes at offset " +
           std::to_string(good.size() - 4) + ")")},
      {"checksum differs", bad_checksum, MdxError::crc_mismatch(0x01020304, reversed)},
      {"engine 3 without UUID", container("<D RequiredEngineVersion=\"3.0\"/>"),
       MdxError::invalid_parameter("Input is empty")},
      {"unknown encoding", container("<D RequiredEngineVersion=\"2.0\" Encoding=\"klingon\"/>"),
       MdxError::invalid_parameter("Invalid encoding: klingon")},
      {"long unknown encoding", container("<D RequiredEngineVersion=\"2.0\" Encoding=\"" + std::string(5000, 'K') + "\"/>"),
       MdxError::invalid_parameter("Invalid encoding: " + std::string(100, 'k') + "…" + std::string(100, 'k'))},
      {"no element", container("just text"),
       MdxError::invalid_data_format("No root element found in XML")},
      // One byte 0x3C is UTF-8 "<": an unclosed tag, not UTF-16.
      {"lone angle bracket", container("<"), MdxError::invalid_data_format("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = read(c.file);
    ASSERT_FALSE(info.has_value());
    if (c.error.kind() == MdxErrorKind::kInvalidDataFormat && c.error.text().empty()) {
      EXPECT_TRUE(info.error().describe().starts_with("Invalid data format: Failed to parse XML: "))
          << info.error().describe();
    } else {
      EXPECT_EQ(info.error().describe(), c.error.describe());
    }
  }
}

TEST(DecodeHeaderTextTest, EncodingChoice) {
  EXPECT_EQ(decode_header_text("<"), "<");
  EXPECT_EQ(decode_header_text(std::string("<\0", 2)), "<");
  EXPECT_EQ(decode_header_text(std::string("<\0a\0\0\0", 6)), "<a");
  EXPECT_EQ(decode_header_text(std::string("<a\0", 3)), "<a");
  EXPECT_EQ(decode_header_text(""), "");
}

}  // namespace
}  // namespace mdx

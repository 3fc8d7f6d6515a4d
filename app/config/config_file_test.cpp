#include "app/config/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/base/text_result.h"
#include "tests/support/default_config_text.h"
#include "tests/support/sample_config.h"

namespace quillory {
namespace {

TEST(SerializeConfigTest, DefaultConfigText) {
  TextResult<std::string> text = serialize_config(default_config());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultConfigText);
}

TEST(SerializeConfigTest, LayoutWithDictionariesAndEscapes) {
  TextResult<std::string> text = serialize_config(sample_config());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"all_dicts\": [\n"
            "    {\n"
            "      \"id\": \"C:\\\\dicts\\\\英汉.mdx\",\n"
            "      \"name\": \"英汉\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"/d/q\\\"uote\\n.mdx\",\n"
            "      \"name\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"groups\": {\n"
            "    \"常用\": [\n"
            "      \"C:\\\\dicts\\\\英汉.mdx\",\n"
            "      \"/d/q\\\"uote\\n.mdx\"\n"
            "    ],\n"
            "    \"empty\": []\n"
            "  },\n"
            "  \"current_group\": \"常用\",\n"
            "  \"excluded\": [\n"
            "    \"/d/x\\u0001.mdx\"\n"
            "  ]\n"
            "}");
  TextResult<AppConfig> back = parse_app_config(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, sample_config());
}

TEST(SerializeConfigTest, EmptyGroupsAndInvalidUtf8) {
  AppConfig empty;
  EXPECT_EQ(*serialize_config(empty),
            "{\n  \"all_dicts\": [],\n  \"groups\": {},\n  \"current_group\": \"\",\n  \"excluded\": []\n}");
  AppConfig bad;
  bad.current_group = "\xff";
  TextResult<std::string> text = serialize_config(bad);
  ASSERT_FALSE(text.has_value());
  EXPECT_THAT(text.error(), testing::HasSubstr("UTF-8"));
}

TEST(ParseConfigTest, AcceptedForms) {
  AppConfig one_dict;
  one_dict.all_dicts = {{"/a.mdx", ""}};
  AppConfig full;
  full.all_dicts = {{"I", "N"}};
  full.groups = {{"g", {"x", "y"}}};
  full.current_group = "g";
  full.excluded = {"z"};
  AppConfig repeated_group;
  repeated_group.groups = {{"a", {"3"}}, {"b", {"2"}}};
  AppConfig named_only;
  named_only.all_dicts = {{"", "N"}, {"", ""}};
  AppConfig escaped;
  escaped.current_group = "默\\\"\n";

  struct Case {
    const char* text;
    AppConfig expected;
  } cases[] = {
      {"{}", AppConfig{}},
      {" \t\r\n{}\n ", AppConfig{}},
      {"[]", AppConfig{}},
      {R"([[["/a.mdx"]]])", one_dict},
      {R"([[["I","N"]],{"g":["x","y"]},"g",["z"]])", full},
      {R"({"excluded":["z"],"current_group":"g","groups":{"g":["x","y"]},"all_dicts":[{"name":"N","id":"I"}]})", full},
      // Unknown members are skipped whatever they hold, in the file and in a DictMeta.
      {R"({"zz":[[{"a":[1,2.5,null,true,{}]}]],"all_dicts":[{"id":"I","x":{"y":[]},"name":"N"}],)"
       R"("groups":{"g":["x","y"]},"current_group":"g","excluded":["z"],"zz":"again"})", full},
      {R"({"groups":{"a":["1"],"b":["2"],"a":["3"]}})", repeated_group},
      {R"({"all_dicts":[{"name":"N"},[]]})", named_only},
      {R"({"current_group":"\u9ed8\\\"\n"})", escaped},
      {"\xEF\xBB\xBF[[[\"I\",\"N\"]],{\"g\":[\"x\",\"y\"]},\"g\",[\"z\"]]", full},  // a byte-order mark first
  };
  for (const Case& c : cases) {
    TextResult<AppConfig> got = parse_app_config(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(ParseConfigTest, ErrorsNameTheProblemAndItsPlace) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {"   ", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 3"},
      // Only a whole byte-order mark is read as absent; its bytes count in the place.
      {"\xEF\xBB{}", "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBF\xBD{' at line 1 column 3"},
      {"\xEF\xBB\xBF{\"current_group\":1}", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {"{}x", "syntax error while parsing value - invalid literal; last read: '{}x'; expected end of input at line 1 column 3"},
      {R"({"a":1,})", "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 8"},
      {R"({"current_group":"a")", "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct AppConfig at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {"null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
      {R"({"groups":{},"groups":{}})", "duplicate field `groups` at line 1 column 21"},
      {R"({"all_dicts":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 28"},
      {R"({"current_group":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"current_group": true})", "invalid type: boolean `true`, expected a string at line 1 column 22"},
      {R"({"current_group": -3})", "invalid type: integer `-3`, expected a string at line 1 column 20"},
      {R"({"current_group": 1.5e3})", "invalid type: floating point `1.5e3`, expected a string at line 1 column 23"},
      {"{\n  \"current_group\": 7\n}", "invalid type: integer `7`, expected a string at line 2 column 20"},
      {R"({"all_dicts":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"({"all_dicts":[5]})", "invalid type: integer `5`, expected struct DictMeta at line 1 column 15"},
      {R"({"all_dicts":[{}, 7]})", "invalid type: integer `7`, expected struct DictMeta at line 1 column 19"},
      {R"({"all_dicts":[["a","b","c"]]})", "invalid length 3, expected struct DictMeta with at most 2 elements at line 1 column 26"},
      {R"([[],{},"",[],1])", "invalid length 5, expected struct AppConfig with at most 4 elements at line 1 column 15"},
      {R"({"groups":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"groups":{"a":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"excluded":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 15"},
      {"{\"x\": \"\xff\"}", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD' at line 1 column 8"},
      {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded at line 1 column 133"},
  };
  for (const Case& c : cases) {
    TextResult<AppConfig> got = parse_app_config(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // Deep but within the limit, inside a skipped member.
  std::string deep = "{\"x\":" + std::string(120, '[') + std::string(120, ']') + "}";
  EXPECT_TRUE(parse_app_config(deep).has_value());
}

TEST(ParseConfigTest, LongTextIsQuotedOnlyInPart) {
  // A string left open runs to the end of the file: megabytes the message must not carry.
  const size_t n = 4 << 20;
  const std::string a(n, 'a');
  const std::string han = "\xE6\xB1\x89";
  std::string hans;
  for (size_t i = 0; i < n / 3; ++i) hans += han;
  auto times = [](const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  const std::string a99 = std::string(99, 'a'), a100 = std::string(100, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"string left open", "{\"current_group\":\"" + a,
       "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" + a99 + "…" +
           a100 + "' at line 1 column " + std::to_string(n + 18)},
      {"open in Chinese, cut between characters", "{\"current_group\":\"" + hans,
       "syntax error while parsing value - invalid string: missing closing quote; last read: '\"" +
           times(han, 99) + "…" + times(han, 100) + "' at line 1 column " + std::to_string(hans.size() + 18)},
      {"ends in a byte that is not UTF-8", "{\"x\":\"" + a + "\xFF",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"" + a99 + "…" +
           std::string(99, 'a') + "\xEF\xBF\xBD' at line 1 column " + std::to_string(n + 7)},
      {"a long string of the wrong type", "{\"excluded\":\"" + a + "\"}",
       "invalid type: string \"" + a100 + "…" + a100 + "\", expected a sequence at line 1 column " +
           std::to_string(n + 14)},
      {"a long number of the wrong type", "{\"current_group\":1." + std::string(n, '5') + "}",
       "invalid type: floating point `1." + std::string(98, '5') + "…" + std::string(100, '5') +
           "`, expected a string at line 1 column " + std::to_string(n + 19)},
      {"a number too large", "{\"x\":" + std::string(n, '9') + "e999}",
       "number overflow parsing '" + std::string(100, '9') + "…" + std::string(96, '9') + "e999' at line 1 column " +
           std::to_string(n + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextResult<AppConfig> got = parse_app_config(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  // variants.json goes through the same reader.
  TextResult<VariantTable> table = parse_variant_table("{\"" + a);
  ASSERT_FALSE(table.has_value());
  EXPECT_LT(table.error().size(), 400u) << table.error().substr(0, 400);
}

TEST(ParseVariantTableTest, ReadsMapOfStringLists) {
  TextResult<VariantTable> table =
      parse_variant_table(R"({"说":["説","說"],"台":[],"说":["説"]})");
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(*table, (VariantTable{{"说", {"説"}}, {"台", {}}}));
  // As in dict_groups.json, a leading byte-order mark is read as absent.
  table = parse_variant_table("\xEF\xBB\xBF{\"台\":[\"臺\"]}");
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(*table, (VariantTable{{"台", {"臺"}}}));

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a":"b"})", "invalid type: string \"b\", expected a sequence at line 1 column 8"},
      {R"({"a":[1]})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"a":null})", "invalid type: null, expected a sequence at line 1 column 9"},
  };
  for (const Case& c : cases) {
    TextResult<VariantTable> got = parse_variant_table(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillory

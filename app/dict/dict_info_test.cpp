#include "app/dict/dict_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/log.h"
#include "app/dict/reader_cache.h"
#include "tests/fixtures/mdict_writer.h"

namespace quillory {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Each case runs on a new thread, whose reader cache starts empty, as a request's thread does.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

void touch(const std::string& path) { ASSERT_TRUE(fixtures::write_raw(path, "").has_value()); }

TEST(GroupThousandsTest, PutsACommaBetweenGroupsOfThreeFromTheRight) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},           {7, "7"},
      {999, "999"},       {1000, "1,000"},
      {12345, "12,345"},  {123456, "123,456"},
      {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(group_thousands(n), text) << n;
}

TEST(FormatEngineVersionTest, NamesTheVariant) {
  EXPECT_EQ(format_engine_version(mdx::EngineVersion::kV1), "V1");
  EXPECT_EQ(format_engine_version(mdx::EngineVersion::kV2), "V2");
  EXPECT_EQ(format_engine_version(mdx::EngineVersion::kV3), "V3");
}

TEST(CompanionResourceFilesTest, CountsStemMddAndTheNumberedSeriesUpToItsFirstGap) {
  struct Case {
    const char* why;
    bool plain;              // x.mdd
    std::vector<int> numbered;  // x.<n>.mdd
    size_t expected;
  };
  std::vector<int> one_to_seventy;
  for (int n = 1; n <= 70; ++n) one_to_seventy.push_back(n);
  const Case cases[] = {
      {"none", false, {}, 0},
      {"x.mdd, x.1.mdd and x.3.mdd: the gap at 2 ends the series", true, {1, 3}, 2},
      {"x.1.mdd without x.mdd", false, {1, 2}, 2},
      {"x.2.mdd alone is not reached", false, {2}, 0},
      {"x.1.mdd to x.70.mdd stop after 63", false, one_to_seventy, 63},
      {"the same with x.mdd", true, one_to_seventy, 64},
  };
  for (const Case& c : cases) {
    fixtures::TempDir dir;
    if (c.plain) touch(dir.file("x.mdd"));
    for (int n : c.numbered) touch(dir.file("x." + std::to_string(n) + ".mdd"));
    touch(dir.file("y.mdd"));  // another dictionary's
    EXPECT_EQ(companion_resource_files(dir.file("x.mdx"), "x").size(), c.expected) << c.why;
  }

  fixtures::TempDir dir;
  touch(dir.file(".mdd"));
  EXPECT_TRUE(companion_resource_files(dir.file("\xFF.mdx"), "").empty()) << "no stem";
  std::vector<std::string> files;
  EXPECT_TRUE(push_existing_file(files, dir.file(".mdd")));
  EXPECT_FALSE(push_existing_file(files, dir.file("missing.mdd")));
  EXPECT_EQ(files, std::vector<std::string>{dir.file(".mdd")});
}

mdx::DbHeader parsed_header(mdx::EngineVersion version, std::string encoding,
                            std::string title = "", std::string description = "") {
  mdx::DbHeader header;
  header.engine_version = version;
  header.encoding = std::move(encoding);
  header.title = std::move(title);
  header.description = std::move(description);
  return header;
}

TEST(FillHeaderValuesTest, TakesTheFirstAttributeOfANameElseTheParsedHeader) {
  using mdx::EngineVersion;
  struct Case {
    const char* why;
    std::string header_text;
    mdx::DbHeader header;
    std::string version, encoding, encrypted, creation_date, description;
  };
  const Case cases[] = {
      {"names compared without ASCII case, values as written",
       "<D generatedbyengineversion=\"2.0\" encoding=\"GBK\" ENCRYPTED=\"2\" "
       "creationdate=\"2024-1-1\">",
       parsed_header(EngineVersion::kV2, "gbk"), "2.0", "GBK", "2", "2024-1-1", ""},
      {"a blank GeneratedByEngineVersion falls to RequiredEngineVersion",
       "<D GeneratedByEngineVersion=\" \" RequiredEngineVersion=\"2.0\">",
       parsed_header(EngineVersion::kV2, "utf-16le"), "2.0", "utf-16le", "", "", ""},
      {"neither version attribute: the parsed engine", "<D Encoding=\"\">",
       parsed_header(EngineVersion::kV3, "utf-8"), "3.0", "utf-8", "", "", ""},
      {"no attributes at all: the parsed header's values", "no element here",
       parsed_header(EngineVersion::kV1, "big5", "", " x &amp; y "), "1.0", "big5", "", "",
       "x & y"},
      {"the first of repeated names; values trimmed",
       "<D Encoding=\" UTF-8 \" Encoding=\"GBK\" Encrypted=\" \" CreationDate=\"\">",
       parsed_header(EngineVersion::kV2, "utf-8"), "2.0", "UTF-8", "", "", ""},
      {"a description decoded once by the scanner", "<D Description=\"a &amp;lt;b&amp;gt;\">",
       parsed_header(EngineVersion::kV2, "utf-8", "", "a &amp;lt;b&amp;gt;"), "2.0", "utf-8", "",
       "", "a &lt;b&gt;"},
      {"a blank Description falls to the parsed one", "<D Description=\"\xE3\x80\x80\">",
       parsed_header(EngineVersion::kV2, "utf-8", "", "<i>汉</i>"), "2.0", "utf-8", "", "",
       "<i>汉</i>"},
  };
  for (const Case& c : cases) {
    DictInfo info;
    fill_header_values(info, c.header_text, c.header, "x");
    EXPECT_EQ(info.version, c.version) << c.why;
    EXPECT_EQ(info.encoding, c.encoding) << c.why;
    EXPECT_EQ(info.encrypted, c.encrypted) << c.why;
    EXPECT_EQ(info.creation_date, c.creation_date) << c.why;
    EXPECT_EQ(info.description, c.description) << c.why;
  }
}

TEST(FillHeaderValuesTest, ShowsTheStemWhenTheTitleIsUnusable) {
  struct Case {
    std::string title, stem, shown;
    TitleSource source;
  };
  const Case cases[] = {
      {"TITLE", "牛津", "牛津", TitleSource::kFilename},
      {"Title", "x", "x", TitleSource::kFilename},
      {"x No HTML code allowed x", "x", "x", TitleSource::kFilename},
      {"", "x", "x", TitleSource::kFilename},
      {" \t ", "x", "x", TitleSource::kFilename},
      {" 牛津 ", "牛津", "牛津", TitleSource::kFilename},
      {"no html code allowed", "x", "no html code allowed", TitleSource::kHeader},
      {"Titles", "x", "Titles", TitleSource::kHeader},
      {" 汉语大词典 ", "x", "汉语大词典", TitleSource::kHeader},
      {"A &amp; B", "x", "A & B", TitleSource::kHeader},
      {"", "", "", TitleSource::kFilename},  // a file name that is not UTF-8 has no stem
  };
  for (const Case& c : cases) {
    DictInfo info;
    fill_header_values(info, "<D>", parsed_header(mdx::EngineVersion::kV2, "utf-8", c.title),
                       c.stem);
    EXPECT_EQ(info.title, c.shown) << c.title;
    EXPECT_EQ(info.title_source, c.source) << c.title;
  }
}

DictInfo sample_info() {
  DictInfo info;
  info.path = "/d/x.mdx";
  info.title = "T";
  info.title_source = TitleSource::kHeader;
  info.version = "2.0";
  info.encoding = "UTF-8";
  info.encrypted = "0";
  info.creation_date = "2024-1-1";
  info.entry_count = 1234567;
  info.mdd_file_count = 2;
  info.attributes = {{"Title", "T"}};
  return info;
}

TEST(RenderDictInfoHtmlTest, JoinsThePiecesInOrder) {
  DictInfo info = sample_info();
  info.description = "d";
  EXPECT_EQ(render_dict_info_html(info),
            "<p><b>文件路径:</b> <code style='word-break:break-all;'>/d/x.mdx</code></p>"
            "<p style='margin-top:6px;'><b>标题:</b> T <span style='color:#888;font-size:16px;'>"
            "（来自Header）</span></p>"
            "<p style='margin-top:8px;'><b>描述:</b></p><iframe srcdoc=\"d\" sandbox=\"\" "
            "style='width:100%;height:150px;border:1px solid #e0e0e0;border-radius:4px;"
            "background:#fff;'></iframe>"
            "<p style='margin-top:8px;'><b>技术参数:</b></p>"
            "<ul style='margin-left:20px;font-size:16px;'><li><b>MDX版本:</b> v2.0</li>"
            "<li><b>编码:</b> UTF-8</li><li><b>加密:</b> 0</li><li><b>创建日期:</b> 2024-1-1</li>"
            "<li><b>词条数:</b> 1,234,567</li><li><b>MDD文件:</b> 2</li></ul>"
            "<details style='margin-top:8px;'><summary style='cursor:pointer;color:#2196F3;"
            "font-size:18px;'>全部 Header 字段</summary><div style='overflow:auto;"
            "background:#f5f5f5;padding:8px;border-radius:4px;font-size:16px;margin-top:6px;'>"
            "<p style='margin:2px 0;'><b>Title:</b> <code style='word-break:break-all;'>T</code>"
            "</p></div></details>");
}

TEST(RenderDictInfoHtmlTest, LeavesOutEmptyValuesAndZeroCounts) {
  DictInfo info = sample_info();
  info.title_source = TitleSource::kFilename;
  info.description = " \n ";
  info.encrypted.clear();
  info.creation_date.clear();
  info.entry_count = 0;
  info.mdd_file_count = 0;
  info.attributes.clear();
  const std::string html = render_dict_info_html(info);
  EXPECT_THAT(html, HasSubstr("（来自文件名）"));
  EXPECT_THAT(html, Not(HasSubstr("iframe")));
  EXPECT_THAT(html, HasSubstr("<ul style='margin-left:20px;font-size:16px;'>"
                              "<li><b>MDX版本:</b> v2.0</li><li><b>编码:</b> UTF-8</li></ul>"));
  EXPECT_THAT(html, Not(HasSubstr("details")));

  info.version.clear();
  info.encoding.clear();
  EXPECT_THAT(render_dict_info_html(info), Not(HasSubstr("技术参数")));
  EXPECT_THAT(render_dict_info_html(info), Not(HasSubstr("<ul")));
}

TEST(RenderDictInfoHtmlTest, CutsLongAttributeValuesByCharacters) {
  struct Case {
    std::string value, shown;
  };
  const std::string wide300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "汉";
    return s;
  }();
  const Case cases[] = {
      {std::string(300, 'a'), std::string(300, 'a')},
      {std::string(301, 'a'), std::string(300, 'a') + "..."},
      {wide300, wide300},
      {wide300 + "字", wide300 + "..."},
      {"\xF0\x9F\x98\x80" + std::string(299, 'b') + "c", "\xF0\x9F\x98\x80" + std::string(299, 'b') + "..."},
  };
  for (const Case& c : cases) {
    DictInfo info = sample_info();
    info.attributes = {{"Description", c.value}};
    EXPECT_THAT(render_dict_info_html(info),
                HasSubstr("<code style='word-break:break-all;'>" + c.shown + "</code></p></div>"))
        << c.value.size();
  }
}

TEST(RenderDictInfoHtmlTest, EscapesEveryTextFromTheDictionary) {
  DictInfo info = sample_info();
  info.path = "/d/<a>&'\".mdx";
  info.title = "<script>t</script>";
  info.version = "2\"";
  info.encoding = "<e>";
  info.encrypted = "&";
  info.creation_date = "'";
  info.attributes = {{"n<", "v>&"}};
  const std::string html = render_dict_info_html(info);
  EXPECT_THAT(html, HasSubstr(">/d/&lt;a&gt;&amp;&#x27;&quot;.mdx</code>"));
  EXPECT_THAT(html, HasSubstr("</b> &lt;script&gt;t&lt;/script&gt; <span"));
  EXPECT_THAT(html, HasSubstr("v2&quot;</li>"));
  EXPECT_THAT(html, HasSubstr("&lt;e&gt;</li>"));
  EXPECT_THAT(html, HasSubstr("<b>加密:</b> &amp;</li>"));
  EXPECT_THAT(html, HasSubstr("<b>创建日期:</b> &#x27;</li>"));
  EXPECT_THAT(html, HasSubstr("<b>n&lt;:</b> <code style='word-break:break-all;'>v&gt;&amp;</code>"));
  EXPECT_THAT(html, Not(HasSubstr("<script")));

  DictInfo failed;
  failed.path = "/d/a&b.mdx";
  failed.open_error = "打开词典失败 /d/a&b.mdx: <bad>";
  EXPECT_EQ(render_dict_info_html(failed),
            "<p><b>文件路径:</b> <code style='word-break:break-all;'>/d/a&amp;b.mdx</code></p>"
            "<p style='color:#888;margin-top:8px;'>词典文件未加载，无法读取 Header 信息。</p>"
            "<p style='color:#f44336;margin-top:8px;'>⚠ 打开词典失败 /d/a&amp;b.mdx: &lt;bad&gt;"
            "</p>");
}

// The fragment as a browser-grade HTML parser reads it.
struct ParsedFragment {
  std::multiset<std::string> elements;
  std::vector<std::vector<std::pair<std::string, std::string>>> iframe_attributes;
};

void collect(xmlNode* node, ParsedFragment& out) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(node->name);
    out.elements.insert(name);
    if (name == "iframe") {
      std::vector<std::pair<std::string, std::string>> attributes;
      for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        attributes.emplace_back(reinterpret_cast<const char*>(attribute->name),
                                value ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
      }
      out.iframe_attributes.push_back(std::move(attributes));
    }
    collect(node->children, out);
  }
}

ParsedFragment parse_fragment(const std::string& html) {
  ParsedFragment out;
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  if (doc == nullptr) return out;
  collect(xmlDocGetRootElement(doc), out);
  xmlFreeDoc(doc);
  return out;
}

TEST(RenderDictInfoHtmlTest, ADescriptionStaysInsideTheSandboxedFramesSrcdoc) {
  const std::string descriptions[] = {
      "<script>parent.document.title='owned'</script><b>bold</b>",
      "\"><script>alert(1)</script><img src=x onerror=alert(2)>",
      "'><script>alert(3)</script>",
      "&quot;><script>alert(4)</script>&#34;",
      "</iframe><script>alert(5)</script><iframe>",
      "汉 <i onclick=\"x()\">字</i> & &amp; \" '",
  };
  for (const std::string& description : descriptions) {
    DictInfo info = sample_info();
    info.description = description;
    info.attributes.clear();
    ParsedFragment parsed = parse_fragment(render_dict_info_html(info));
    // Nothing of the description became an element of the main page.
    EXPECT_EQ(parsed.elements.count("script"), 0u) << description;
    EXPECT_EQ(parsed.elements.count("img"), 0u) << description;
    EXPECT_EQ(parsed.elements.count("i"), 0u) << description;
    EXPECT_EQ(parsed.elements.count("iframe"), 1u) << description;
    ASSERT_EQ(parsed.iframe_attributes.size(), 1u) << description;
    // The frame's attributes are ours alone, and its document is the description itself.
    const auto& attributes = parsed.iframe_attributes[0];
    ASSERT_EQ(attributes.size(), 3u) << description;
    EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"srcdoc", description}));
    EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>{"sandbox", ""}));
    EXPECT_EQ(attributes[2].first, "style");
  }
}

// A new dictionary's file, written with the fixture writer.
std::string write_dict(const fixtures::TempDir& dir, const std::string& name,
                       const fixtures::DictDescription& desc) {
  std::string path = dir.file(name);
  auto written = fixtures::write_mdx(path, desc);
  EXPECT_TRUE(written.has_value()) << name;
  return path;
}

TEST(ReadDictInfoTest, ReadsAnEngine2Dictionary) {
  fixtures::TempDir dir;
  fixtures::DictDescription desc;  // UTF-16LE header text
  desc.title = "汉英 &amp; 英汉";
  desc.description = "&lt;p&gt;简介&lt;/p&gt;";
  desc.extra_attributes = {{"CreationDate", "2024-3-5"}};
  desc.entries = {{"apple", "A"}, {"pear", "P"}, {"中", "Z"}};
  const std::string path = write_dict(dir, "汉英 词典.mdx", desc);
  touch(dir.file("汉英 词典.mdd"));
  touch(dir.file("汉英 词典.1.mdd"));
  touch(dir.file("汉英 词典.3.mdd"));

  on_new_thread([&] {
    DictInfo info = read_dict_info(path);
    ASSERT_FALSE(info.open_error) << *info.open_error;
    EXPECT_EQ(info.path, path);
    EXPECT_EQ(info.title, "汉英 & 英汉");
    EXPECT_EQ(info.title_source, TitleSource::kHeader);
    EXPECT_EQ(info.description, "<p>简介</p>");
    EXPECT_EQ(info.version, "2.0");
    EXPECT_EQ(info.encoding, "UTF-8");
    EXPECT_EQ(info.encrypted, "0");
    EXPECT_EQ(info.creation_date, "2024-3-5");
    EXPECT_EQ(info.entry_count, 3u);
    EXPECT_EQ(info.mdd_file_count, 2u);
    ASSERT_FALSE(info.attributes.empty());
    EXPECT_EQ(info.attributes.front(), (HeaderAttribute{"GeneratedByEngineVersion", "2.0"}));
  });
}

TEST(ReadDictInfoTest, ReadsAnEngine3DictionaryWithoutTitle) {
  fixtures::TempDir dir;
  fixtures::DictDescription desc;
  desc.engine = 3;
  desc.description = "三 &lt;代&gt;";
  desc.omit_attributes = {"GeneratedByEngineVersion", "Encoding"};
  for (int i = 0; i < 1234; ++i) desc.entries.push_back({"k" + std::to_string(i), "r"});
  const std::string path = write_dict(dir, "v3.mdx", desc);

  on_new_thread([&] {
    DictInfo info = read_dict_info(path);
    ASSERT_FALSE(info.open_error) << *info.open_error;
    EXPECT_EQ(info.title, "v3");
    EXPECT_EQ(info.title_source, TitleSource::kFilename);
    EXPECT_EQ(info.version, "3.0");  // RequiredEngineVersion
    EXPECT_EQ(info.encoding, "utf-8");  // the engine's default
    EXPECT_EQ(info.description, "三 <代>");
    EXPECT_EQ(info.entry_count, 1234u);
    EXPECT_EQ(info.mdd_file_count, 0u);
    const std::string html = render_dict_info_html(info);
    EXPECT_THAT(html, HasSubstr("<li><b>MDX版本:</b> v3.0</li>"));
    EXPECT_THAT(html, HasSubstr("<li><b>词条数:</b> 1,234</li>"));
    EXPECT_THAT(html, HasSubstr("srcdoc=\"三 &lt;代&gt;\""));
  });
}

TEST(ReadDictInfoTest, SaysWhichResourceFilesAreNotInUse) {
  fixtures::TempDir dir;
  fixtures::DictDescription desc;
  desc.entries = {{"a", "A"}};
  const std::string path = write_dict(dir, "d.mdx", desc);
  fixtures::DictDescription resources;
  resources.entries = {{"\\a.png", "a"}};
  ASSERT_TRUE(fixtures::write_mdd(dir.file("d.mdd"), resources).has_value());
  ASSERT_TRUE(fixtures::write_mdd(dir.file("d.1.mdd"), resources).has_value());
  on_new_thread([&] {
    const DictInfo whole = read_dict_info(path);
    EXPECT_TRUE(whole.unused_mdd_files.empty());
    EXPECT_THAT(render_dict_info_html(whole), Not(HasSubstr("未使用")));
  });

  ASSERT_TRUE(fixtures::write_raw(dir.file("d.1.mdd"), "damaged").has_value());
  on_new_thread([&] {
    const DictInfo info = read_dict_info(path);
    EXPECT_EQ(info.mdd_file_count, 2u);
    EXPECT_EQ(info.unused_mdd_files, (std::vector<std::string>{"d.mdd", "d.1.mdd"}));
    EXPECT_THAT(info.unused_mdd_reason, StartsWith("d.1.mdd 无法读取："));
    EXPECT_THAT(render_dict_info_html(info),
                HasSubstr("<li><b>未使用的MDD文件:</b> d.mdd、d.1.mdd（d.1.mdd 无法读取："));
  });
}

TEST(ReadDictInfoTest, ReportsWhyADictionaryCannotBeOpened) {
  fixtures::TempDir dir;
  ASSERT_TRUE(fixtures::write_raw(dir.file("bad.mdx"), "not a dictionary").has_value());
  touch(dir.file("bad.mdd"));
  on_new_thread([&] {
    DictInfo info = read_dict_info(dir.file("bad.mdx"));
    ASSERT_TRUE(info.open_error);
    EXPECT_THAT(*info.open_error, StartsWith("打开词典失败 " + dir.file("bad.mdx") + ": "));
    EXPECT_TRUE(info.attributes.empty());
    EXPECT_TRUE(thread_reader_cache().size() == 0);
  });
}

}  // namespace
}  // namespace quillory

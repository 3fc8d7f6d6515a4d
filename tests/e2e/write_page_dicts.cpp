// Writes the dictionaries the main-page end-to-end tests read, and a dict_groups.json that
// puts them in one group, into a folder:
//
//   write_page_dicts FOLDER
//
// FOLDER/dicts/ gets, in group order:
//   汉语词典.mdx  engine 2, UTF-8, with 汉语词典.mdd holding a picture, a sound and a style sheet;
//                 links to other entries, a link record, a broken link record, sound buttons
//                 and a page of highlight cases whose links reopen it with a full-text pattern;
//   三代词典.mdx  engine 3;
//   宽字符词典.mdx engine 2, UTF-16LE;
//   恶意词典.mdx  engine 2: unclosed tags, scripts that reach for the main page, a huge picture.
// Every one has the headword 中文. FOLDER/dict_groups.json names them in the group "默认分组".
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main/config.h"
#include "app/utils/percent_encoding.h"
#include "tests/fixtures/mdict_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr char kProtocolBase[] = "mdx://localhost";
constexpr char kGroup[] = "默认分组";

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void put_le16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put_le32(std::string& out, uint32_t v) {
  put_le16(out, static_cast<uint16_t>(v & 0xffff));
  put_le16(out, static_cast<uint16_t>(v >> 16));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
}

// An RGB picture: a horizontal gradient from `left` to `right`, so a scaled copy still shows.
std::string png(uint32_t width, uint32_t height, const uint8_t left[3], const uint8_t right[3]) {
  std::string row(1 + 3 * static_cast<size_t>(width), '\0');
  for (uint32_t x = 0; x < width; ++x) {
    for (int c = 0; c < 3; ++c) {
      const double t = width > 1 ? static_cast<double>(x) / (width - 1) : 0;
      row[1 + 3 * x + c] = static_cast<char>(left[c] + (right[c] - left[c]) * t);
    }
  }
  std::string raw;
  raw.reserve(row.size() * height);
  for (uint32_t y = 0; y < height; ++y) raw += row;
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  packed.resize(size);

  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

// Two seconds of a 440 Hz tone, 8 kHz mono 16-bit PCM.
std::string wav() {
  constexpr uint32_t kRate = 8000, kSamples = 2 * kRate;
  std::string pcm;
  for (uint32_t i = 0; i < kSamples; ++i) {
    put_le16(pcm, static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * i / kRate))));
  }
  std::string out = "RIFF";
  put_le32(out, static_cast<uint32_t>(36 + pcm.size()));
  out += "WAVEfmt ";
  put_le32(out, 16);
  put_le16(out, 1);  // PCM
  put_le16(out, 1);  // mono
  put_le32(out, kRate);
  put_le32(out, kRate * 2);
  put_le16(out, 2);
  put_le16(out, 16);
  out += "data";
  put_le32(out, static_cast<uint32_t>(pcm.size()));
  return out + pcm;
}

std::string entry_url(const std::string& dict_id, const std::string& key, const std::string& hl) {
  return std::string(kProtocolBase) + "/entry/" + quillory::percent_encode(dict_id) +
         "?ifid=dict-iframe-0&idx=-1&k=" + quillory::percent_encode(key) +
         "&hl=" + quillory::percent_encode(hl);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The page of highlight cases; each link reopens it with one pattern.
std::string highlight_page(const std::string& dict_id) {
  struct Case {
    const char* label;
    const char* pattern;
  };
  const Case cases[] = {
      {"跨节点", "南朝宋"},           // one match over two text nodes
      {"三百上限", "钟"},             // 500 matches, 300 marks
      {"空匹配", "(?:)"},             // matches only the empty string
      {"方言字面", "(?i)abc"},        // PCRE syntax this engine refuses: searched literally
      {"跨空白", "黄钟 大吕"},        // white space runs as one blank
  };
  std::string links;
  for (const Case& c : cases) {
    links += "<a class=\"hl-case\" data-pattern=\"" + std::string(c.pattern) + "\" href=\"" +
             entry_url(dict_id, "高亮词条", c.pattern) + "\">" + c.label + "</a> ";
  }
  return "<div class=\"hw\">高亮词条</div><p>" + links + "</p>" +
         "<p class=\"cross\"><u>南朝</u><u>宋</u>的诗人。</p>" +
         "<p class=\"literal\">公式 (?i)abc 在此。</p>" +
         "<p class=\"spaces\">黄钟 \n\u3000 大吕</p>" +
         "<p class=\"many\">" + repeated("钟", 500) + "</p>";
}

mdx::Result<void> write_picture_dictionary(const fs::path& mdx_path) {
  const std::string id = mdx_path.string();
  fixtures::DictSpec spec;
  spec.entries = {
      {"中文",
       "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">"
       "<div class=\"hw\">中文</div>"
       "<p class=\"def\">中国的语言文字，汉族的语言。现代标准汉语以北京语音为标准音。</p>"
       "<p><a class=\"go\" href=\"entry://%E6%B1%89%E5%AD%97#sense\">见「汉字」</a>　"
       "<a class=\"snd\" href=\"sound://sound.wav\">🔊 发音</a>　"
       "<a class=\"own-snd\" href=\"sound://other.wav\" "
       "onclick=\"window.ownHandlerRan = true; new Audio('sound.wav').play()\">🔉 例句</a></p>"
       "<p><img class=\"pic\" src=\"/pic.png\" alt=\"插图\"></p>"},
      {"中文字", "<link rel=\"stylesheet\" href=\"style.css\"><div class=\"hw\">中文字</div>"
                 "<p class=\"def\">用中文书写的文字。</p>"},
      {"汉字", "<link rel=\"stylesheet\" href=\"style.css\"><div class=\"hw\">汉字</div>"
               "<p class=\"def\">记录汉语的文字，形、音、义的统一体。</p>"},
      {"汉语", "@@@LINK=中文"},
      {"坏链接", "@@@LINK=不存在的词"},  // its entry page fails, which queues an error
      {"高亮词条", highlight_page(id)},
  };
  MDX_TRY(fixtures::write_mdx(id, spec));

  const uint8_t teal[3] = {0, 128, 128}, gold[3] = {255, 200, 40};
  fixtures::DictSpec resources;
  resources.entries = {
      {"\\pic.png", png(240, 120, teal, gold)},
      {"\\sound.wav", wav()},
      {"\\style.css", ".hw{color:rgb(178,34,34);font-weight:bold;font-size:30px}.def{line-height:1.6}"},
  };
  MDX_TRY(fixtures::write_mdd(fixtures::mdd_path(id), resources));
  return {};
}

mdx::Result<void> write_simple(const fs::path& path, int engine, const char* encoding, const std::string& html) {
  fixtures::DictSpec spec;
  spec.engine = engine;
  if (encoding) spec.encoding = encoding;
  spec.entries = {{"中文", html}};
  MDX_TRY(fixtures::write_mdx(path.string(), spec));
  return {};
}

mdx::Result<void> write_hostile(const fs::path& mdx_path) {
  fixtures::DictSpec spec;
  spec.entries = {
      {"中文",
       "<div class=\"hostile\"><b><i>未闭合的标签<table><tr><td>单元格"
       "<script>"
       "window.hostile = [];"
       "try { window.top.location.href = 'https://example.invalid/'; window.hostile.push('top'); }"
       " catch (e) { window.hostile.push('top refused'); }"
       "try { window.top.ShellIpc.core.invoke('add_group', {name: '入侵'}); window.hostile.push('ipc'); }"
       " catch (e) { window.hostile.push('ipc refused'); }"
       "try { var channel = window.webkit.messageHandlers.quillory;"
       "  channel.postMessage(JSON.stringify({cmd: 'add_group', args: {name: '入侵'}}))"
       "    .then(function () { window.hostile.push('channel answered'); },"
       "          function () { window.hostile.push('channel refused'); });"
       "} catch (e) { window.hostile.push('no channel'); }"
       "</script>"
       "<img class=\"huge\" src=\"huge.png\">"},
  };
  MDX_TRY(fixtures::write_mdx(mdx_path.string(), spec));
  const uint8_t red[3] = {200, 40, 40}, blue[3] = {40, 40, 200};
  fixtures::DictSpec resources;
  resources.entries = {{"\\huge.png", png(6000, 4000, red, blue)}};
  MDX_TRY(fixtures::write_mdd(fixtures::mdd_path(mdx_path.string()), resources));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = fs::absolute(argv[1]);
  const fs::path dicts = folder / "dicts";
  fs::create_directories(dicts);

  const fs::path picture = dicts / "汉语词典.mdx";
  const fs::path engine3 = dicts / "三代词典.mdx";
  const fs::path utf16 = dicts / "宽字符词典.mdx";
  const fs::path hostile = dicts / "恶意词典.mdx";
  const mdx::Result<void> steps[] = {
      write_picture_dictionary(picture),
      write_simple(engine3, 3, nullptr, "<p class=\"v3\">三代格式的词条：中文。</p>"),
      write_simple(utf16, 2, "UTF-16LE", "<p class=\"u16\">UTF-16 编码的词条：中文。</p>"),
      write_hostile(hostile),
  };
  for (const auto& step : steps) {
    if (!step) {
      std::fprintf(stderr, "write_page_dicts: %s\n", step.error().describe().c_str());
      return 1;
    }
  }

  quillory::AppConfig config;
  std::vector<std::string> ids;
  for (const fs::path& path : {picture, engine3, utf16, hostile}) {
    config.all_dicts.push_back({path.string(), path.stem().string()});
    ids.push_back(path.string());
  }
  config.groups.insert_or_assign(kGroup, std::move(ids));
  config.current_group = kGroup;
  const auto text = quillory::serialize_config(config);
  if (!text) {
    std::fprintf(stderr, "write_page_dicts: %s\n", text.error().c_str());
    return 1;
  }
  std::ofstream(folder / "dict_groups.json") << *text;
  return 0;
}

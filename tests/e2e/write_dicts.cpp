// Writes fixture dictionaries for the end-to-end tests, from a JSON description:
//   write_dicts SPEC.json
// {"dir": "/tmp/x", "dicts": [{"file": "a.mdx", "engine": 2, "encoding": "UTF-8",
//   "title": "A", "description": "", "stylesheet": "", "entries": [["apple", "<b>apple</b>"], ...],
//   "resources": [{"path": "\\img\\a.png", "text": "..."} or {"path": ..., "hex": "89504e47"}],
//   "cut_short": false, "generate": {"count": 300000, "prefix": "词条", "record": "<p>{}</p>"}}]}
// Resources go into the dictionary's .mdd beside it. "cut_short" cuts the .mdx halfway through
// its last record block, as a download that stopped. "generate" adds count entries after the
// listed ones, keyed prefix + a seven-digit number from 0, each record the template with every
// {} replaced by its key (large dictionaries without a large description). Prints each
// written path.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fixtures/mdict_writer.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

void add_generated(fixtures::DictDescription& desc, const nlohmann::json& generate) {
  const int64_t count = generate.value("count", int64_t{0});
  const std::string prefix = generate.value("prefix", std::string());
  const std::string record = generate.value("record", std::string("{}"));
  desc.entries.reserve(desc.entries.size() + static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07lld", static_cast<long long>(i));
    const std::string key = prefix + number;
    std::string html;
    for (size_t at = 0;;) {
      const size_t hole = record.find("{}", at);
      html.append(record, at, hole == std::string::npos ? std::string::npos : hole - at);
      if (hole == std::string::npos) break;
      html += key;
      at = hole + 2;
    }
    desc.entries.emplace_back(key, std::move(html));
  }
}

bool write_dict(const std::string& dir, const nlohmann::json& dict) {
  fixtures::DictDescription desc;
  desc.engine = dict.value("engine", 2);
  if (dict.contains("encoding")) desc.encoding = dict["encoding"].get<std::string>();
  desc.title = dict.value("title", std::string());
  desc.description = dict.value("description", std::string());
  desc.stylesheet = dict.value("stylesheet", std::string());
  for (const auto& entry : dict.value("entries", nlohmann::json::array())) {
    desc.entries.emplace_back(entry.at(0).get<std::string>(), entry.at(1).get<std::string>());
  }
  if (dict.contains("generate")) add_generated(desc, dict["generate"]);
  const std::string path = dir + "/" + dict.at("file").get<std::string>();
  auto written = fixtures::write_mdx(path, desc);
  if (written.has_value() && dict.value("cut_short", false) && !written->record_blocks.empty()) {
    const fixtures::Span last = written->record_blocks.back().span;
    if (auto cut = fixtures::truncate_file(path, last.offset + last.size / 2); !cut.has_value()) {
      written = mdx::Err(cut.error());
    }
  }
  if (!written.has_value()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), written.error().describe().c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  const nlohmann::json resources = dict.value("resources", nlohmann::json::array());
  if (resources.empty()) return true;
  fixtures::DictDescription mdd;
  mdd.engine = desc.engine;
  for (const auto& resource : resources) {
    fixtures::Entry entry(resource.at("path").get<std::string>(),
                          resource.contains("hex") ? from_hex(resource["hex"].get<std::string>())
                                                   : resource.value("text", std::string()));
    mdd.entries.push_back(std::move(entry));
  }
  const std::string mdd_path = fixtures::mdd_path(path);
  if (auto written = fixtures::write_mdd(mdd_path, mdd); !written.has_value()) {
    std::fprintf(stderr, "%s: %s\n", mdd_path.c_str(), written.error().describe().c_str());
    return false;
  }
  std::printf("%s\n", mdd_path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SPEC.json\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json desc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!desc.is_object() || !desc.contains("dir")) {
    std::fprintf(stderr, "%s: not a fixture description\n", argv[1]);
    return 2;
  }
  const std::string dir = desc["dir"].get<std::string>();
  for (const auto& dict : desc.value("dicts", nlohmann::json::array())) {
    if (!write_dict(dir, dict)) return 1;
  }
  return 0;
}

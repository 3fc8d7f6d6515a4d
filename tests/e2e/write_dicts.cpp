// Writes fixture dictionaries for the end-to-end tests, from a JSON description:
//   write_dicts SPEC.json
// {"dir": "/tmp/x", "dicts": [{"file": "a.mdx", "engine": 2, "encoding": "UTF-8",
//   "title": "A", "description": "", "stylesheet": "", "entries": [["apple", "<b>apple</b>"], ...],
//   "resources": [{"path": "\\img\\a.png", "text": "..."} or {"path": ..., "hex": "89504e47"}],
//   "cut_short": false}]}
// Resources go into the dictionary's .mdd beside it. "cut_short" cuts the .mdx halfway through
// its last record block, as a download that stopped. Prints each written path.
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

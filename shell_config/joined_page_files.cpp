#include "shell_config/joined_page_files.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <limits>

namespace quillory {
namespace {

constexpr std::string_view kBridgeScripts[] = {"deskhost-bridge.js", "selection.js"};

// The attribute's value, empty when the element has none.
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the rel value, a list of tokens separated by ASCII white space, names "stylesheet" in
// any letter case.
bool names_stylesheet(std::string_view rel) {
  constexpr std::string_view kSpace = " \t\n\f\r";
  for (size_t start = rel.find_first_not_of(kSpace); start != std::string_view::npos;) {
    const size_t end = std::min(rel.find_first_of(kSpace, start), rel.size());
    const std::string_view token = rel.substr(start, end - start);
    if (std::equal(token.begin(), token.end(), std::string_view("stylesheet").begin(),
                   std::string_view("stylesheet").end(),
                   [](char a, char b) { return ascii_lower(a) == b; })) {
      return true;
    }
    start = rel.find_first_not_of(kSpace, end);
  }
  return false;
}

// The parser gives element names in lower case.
void collect(xmlNode* node, PageLoads& loads) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = reinterpret_cast<const char*>(node->name);
    if (name == "script") {
      std::string src = attribute(node, "src");
      if (!src.empty()) loads.scripts.push_back(std::move(src));
    } else if (name == "link" && names_stylesheet(attribute(node, "rel"))) {
      std::string href = attribute(node, "href");
      if (!href.empty()) loads.sheets.push_back(std::move(href));
    }
    collect(node->children, loads);
  }
}

}  // namespace

PageLoads page_loads(std::string_view html) {
  PageLoads loads;
  if (html.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return loads;
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return loads;
  collect(xmlDocGetRootElement(doc), loads);
  xmlFreeDoc(doc);
  return loads;
}

std::vector<std::string> own_scripts(const PageLoads& loads) {
  std::vector<std::string> own;
  for (const std::string& src : loads.scripts) {
    if (std::find(std::begin(kBridgeScripts), std::end(kBridgeScripts), src) == std::end(kBridgeScripts)) {
      own.push_back(src);
    }
  }
  return own;
}

std::string join_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    if (!text.empty() && text.back() != '\n') joined += '\n';
  }
  return joined;
}

}  // namespace quillory

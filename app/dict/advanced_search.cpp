#include "app/dict/advanced_search.h"

namespace quillory {

// Stand-in until the search itself is built: refuses every request.
nlohmann::json advanced_search(const std::string&, const std::string&, bool,
                               const std::vector<std::string>&, const std::shared_ptr<AppHandle>&,
                               const std::shared_ptr<AppState>&) {
  return nlohmann::json{{"ok", false}, {"error", "高级搜索尚未实现"}};
}

}  // namespace quillory

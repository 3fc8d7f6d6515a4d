#include "app/dict/dict_info.h"

namespace quillory {

// Stand-in until the information page is built: sends nothing.
void show_dict_info(const std::shared_ptr<AppHandle>&, const std::string&,
                    const std::shared_ptr<AppState>&) {}

}  // namespace quillory

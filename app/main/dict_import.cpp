#include "app/main/dict_import.h"

namespace quillory {

// Stand-ins until the import is built: no dialog is shown.
void open_file(const std::shared_ptr<AppHandle>&, const std::shared_ptr<AppState>&) {}
void open_folder(const std::shared_ptr<AppHandle>&, const std::shared_ptr<AppState>&) {}

}  // namespace quillory

#include "app/main/global_lookup.h"

namespace quillory {

std::atomic<bool>& hotkey_enabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

}  // namespace quillory

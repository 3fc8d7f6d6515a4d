// A configuration with what the file's text has to get right: a Windows path, a quote and a
// line feed in ids, a control character, an empty name and an empty group.
#pragma once

#include "app/config/app_config.h"

namespace quillory {

inline AppConfig sample_config() {
  AppConfig c;
  c.all_dicts = {{"C:\\dicts\\英汉.mdx", "英汉"}, {"/d/q\"uote\n.mdx", ""}};
  c.groups = {{"常用", {"C:\\dicts\\英汉.mdx", "/d/q\"uote\n.mdx"}}, {"empty", {}}};
  c.current_group = "常用";
  c.excluded = {"/d/x\x01.mdx"};
  return c;
}

}  // namespace quillory

// The configuration file as written for the default configuration, byte for byte: what tests
// of saving and of start-up expect to find on disk.
#pragma once

namespace quillory {

inline constexpr char kDefaultConfigText[] =
    "{\n"
    "  \"all_dicts\": [],\n"
    "  \"groups\": {\n"
    "    \"默认分组\": []\n"
    "  },\n"
    "  \"current_group\": \"默认分组\",\n"
    "  \"excluded\": []\n"
    "}";

}  // namespace quillory

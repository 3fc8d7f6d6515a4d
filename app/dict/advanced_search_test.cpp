#include "app/dict/advanced_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

TEST(ExpandVariantClassesTest, WidensCharactersOutsideClassesOnly) {
  const VariantTable table = {
      {"中", {"仲"}},
      {"国", {"國", "囯國"}},  // each variant character once
      {"丁", {"^-", "[\\]", "丁"}},  // meta characters escaped, the character itself skipped
      {"a", {"b"}},  // outside the ranges: never looked up
      {"\xF0\xA0\x80\x80", {"𠀁"}},  // U+20000
      {"乙", {}},
  };
  struct Case {
    std::string pattern;
    std::string expanded;
  };
  const std::vector<Case> cases = {
      {"中国", "[中仲][国國囯]"},
      {"\\中", "\\中"},
      {"[中]", "[中]"},
      {"[^中]国", "[^中][国國囯]"},
      {"\\[中\\]", "\\[[中仲]\\]"},
      {"中\\", "[中仲]\\"},
      {"丁", "[丁\\^\\-\\[\\\\\\]]"},
      {"a中?", "a[中仲]?"},
      {"\xF0\xA0\x80\x80", "[\xF0\xA0\x80\x80𠀁]"},
      {"乙", "乙"},
      {"x\xFFy", "x\xFFy"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_variant_classes(c.pattern, table), c.expanded) << c.pattern;
}

}  // namespace
}  // namespace quillory

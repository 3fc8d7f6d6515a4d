#include "mdx/utils/error.h"

#include <gtest/gtest.h>

namespace mdx {
namespace {

TEST(MdxErrorTest, DescribesEveryKind) {
  struct Case {
    MdxError error;
    const char* text;
  } cases[] = {
      {MdxError::unexpected_eof(), "IO error: failed to fill whole buffer"},
      {MdxError::past_end_of_file("key block 3 of 12", 4900, 300, 5000),
       "IO error: failed to fill whole buffer: the file ends after 5000 bytes, inside key block 3 "
       "of 12 (300 bytes at offset 4900)"},
      {MdxError::past_end_of_file("the record section header", 5000, 32, 5000),
       "IO error: failed to fill whole buffer: the file ends after 5000 bytes, before the record "
       "section header (32 bytes at offset 5000)"},
      {MdxError::crc_mismatch(255, 0), "CRC mismatch: expected 0xff, got 0x0"},
      {MdxError::crc_mismatch(0xDEADBEEF, 0x1000), "CRC mismatch: expected 0xdeadbeef, got 0x1000"},
      {MdxError::parser("bad xml"), "Parser error: bad xml"},
      {MdxError::invalid_data_format("x"), "Invalid data format: x"},
      {MdxError::invalid_parameter("y"), "Invalid parameter: y"},
      {MdxError::icu(IcuError{"U_ILLEGAL_ARGUMENT_ERROR"}),
       "Icu common error: ICU error: U_ILLEGAL_ARGUMENT_ERROR"},
      {MdxError::key_not_found("k"), "Key not found: k"},
      {MdxError::profile_not_found(42), "Profile not found: 42"},
      {MdxError::compression("z"), "Compression error: z"},
      {MdxError::user_interrupted(), "User interrupted"},
      {MdxError::general("g"), "General error: g"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.describe(), c.text);
}

TEST(MdxErrorTest, ErrnoBecomesIoWithItsKind) {
  MdxError e = MdxError::from_errno(ENOENT);
  EXPECT_EQ(e.kind(), MdxErrorKind::kIo);
  EXPECT_EQ(e.io_kind(), IoErrorKind::kNotFound);
  EXPECT_EQ(e.describe().rfind("IO error: ", 0), 0u);
  EXPECT_TRUE(MdxError::unexpected_eof().is_unexpected_eof());
  EXPECT_TRUE(MdxError::past_end_of_file("the header", 4, 10, 8).is_unexpected_eof());
  EXPECT_FALSE(e.is_unexpected_eof());
}

Result<int> half(int v) {
  if (v % 2) return Err(MdxError::invalid_parameter("odd"));
  return v / 2;
}

Result<int> quarter(int v) {
  MDX_ASSIGN_OR_RETURN(int h, half(v));
  MDX_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

Result<void> check_even(int v) {
  MDX_TRY(half(v));
  return {};
}

TEST(ResultTest, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().describe(), "Invalid parameter: odd");
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_FALSE(check_even(3).has_value());
}

}  // namespace
}  // namespace mdx

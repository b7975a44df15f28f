// Identifiers handed out as an Arrow string array: the exported buffers are
// the block's own, equal to what the block reads, and each export holds the
// block until its release, which frees it once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

#include "arrow/string_array.h"
#include "bulk/n_cuid.h"

namespace zavrik {
namespace {

using arrow::string_type;

std::string_view text_at(const ArrowArray& array, std::int64_t index, bool large) {
  const char* data = static_cast<const char*>(array.buffers[2]);
  std::int64_t first, last;
  if (large) {
    const auto* offsets = static_cast<const std::int64_t*>(array.buffers[1]);
    first = offsets[index];
    last = offsets[index + 1];
  } else {
    const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
    first = offsets[index];
    last = offsets[index + 1];
  }
  return {data + first, static_cast<std::size_t>(last - first)};
}

class ArrowExport
    : public testing::TestWithParam<std::tuple<std::uint64_t, std::uint16_t, string_type>> {};

TEST_P(ArrowExport, HoldsTheBlocksTextsInOrderWithNoNulls) {
  const auto [count, len, wanted] = GetParam();
  const bulk::cuid_block block = bulk::n_cuid(count, len);
  ArrowSchema schema;
  ArrowArray array;
  arrow::export_string_array(block.columns(), wanted, &schema, &array);
  EXPECT_STREQ(schema.format, arrow::format_of(wanted));
  EXPECT_STREQ(schema.name, "");
  EXPECT_EQ(schema.n_children, 0);
  EXPECT_EQ(array.length, static_cast<std::int64_t>(count));
  EXPECT_EQ(array.null_count, 0);
  EXPECT_EQ(array.offset, 0);
  ASSERT_EQ(array.n_buffers, 3);
  EXPECT_EQ(array.buffers[0], nullptr);
  ASSERT_NE(array.buffers[1], nullptr);
  ASSERT_NE(array.buffers[2], nullptr);
  const bool large = arrow::has_large_offsets(wanted);
  if (count > 0) {
    EXPECT_EQ(text_at(array, 0, large).data(), array.buffers[2]);  // offsets[0] is 0
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view text = text_at(array, static_cast<std::int64_t>(i), large);
    ASSERT_EQ(text, block[i]) << "entry " << i;
    ASSERT_TRUE(text.size() >= 1 && std::islower(static_cast<unsigned char>(text[0])));
    for (const char c : text.substr(1)) ASSERT_TRUE(std::islower(c) || std::isdigit(c)) << text;
  }
  if (!large && count > 0) {
    EXPECT_EQ(array.buffers[2], block.columns()->data);  // lent, not copied
  }
  array.release(&array);
  schema.release(&schema);
  EXPECT_EQ(array.release, nullptr);
  EXPECT_EQ(schema.release, nullptr);
}

// len 0 and 300 give ids of varying length, so their blocks are packed
// after making; 24 and 90 fill their stride.
INSTANTIATE_TEST_SUITE_P(CountsLensAndTypes, ArrowExport,
                         testing::Combine(testing::Values(0, 1, 5, 1001),
                                          testing::Values(0, 1, 24, 90, 300),
                                          testing::Values(string_type::utf8,
                                                          string_type::large_utf8,
                                                          string_type::large_binary)));

TEST(ArrowExportLifetime, TheArrayOutlivesTheBlockAndItsReleaseFreesIt) {
  std::weak_ptr<const arrow::string_columns> watched;
  ArrowSchema schema;
  ArrowArray array;
  std::string first;
  {
    const bulk::cuid_block block = bulk::n_cuid(100, 24);
    first = std::string(block[0]);
    watched = block.columns();
    arrow::export_string_array(block.columns(), std::nullopt, &schema, &array);
    ArrowSchema other_schema;
    ArrowArray other_array;
    arrow::export_string_array(block.columns(), std::nullopt, &other_schema, &other_array);
    EXPECT_EQ(watched.use_count(), 3);
    other_array.release(&other_array);
    other_schema.release(&other_schema);
    EXPECT_EQ(watched.use_count(), 2);
  }
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(text_at(array, 0, false), first);
  schema.release(&schema);
  EXPECT_FALSE(watched.expired());  // the schema holds no share
  array.release(&array);
  EXPECT_TRUE(watched.expired());
}

// The one rule for the width of offsets, which a block and an export both
// follow: texts up to the largest 32-bit offset in all take 32-bit offsets.
TEST(ArrowOffsets, SixtyFourBitsOnlyPastTheLargest32BitOffset) {
  EXPECT_FALSE(arrow::needs_large_offsets(0));
  EXPECT_FALSE(arrow::needs_large_offsets((std::uint64_t{1} << 31) - 1));
  EXPECT_TRUE(arrow::needs_large_offsets(std::uint64_t{1} << 31));
  EXPECT_TRUE(arrow::needs_large_offsets(std::uint64_t{1} << 32));
}

TEST(ArrowExportTypes, UTF8IsNotServedPastThe32BitOffsetRange) {
  // The offsets alone: nothing reads the texts of a type that is only asked.
  const std::int64_t offsets[] = {0, std::int64_t{1} << 31};
  arrow::string_columns wide{1, "", offsets, string_type::large_utf8};
  EXPECT_EQ(arrow::served_type(wide, string_type::utf8), string_type::large_utf8);
  EXPECT_EQ(arrow::served_type(wide, string_type::binary), string_type::large_binary);
  EXPECT_EQ(arrow::served_type(wide, std::nullopt), string_type::large_utf8);
  const std::int64_t fitting[] = {0, std::numeric_limits<std::int32_t>::max()};
  arrow::string_columns narrow{1, "", fitting, string_type::large_utf8};
  EXPECT_EQ(arrow::served_type(narrow, string_type::utf8), string_type::utf8);
  EXPECT_EQ(arrow::string_type_of("Z"), string_type::large_binary);
  EXPECT_EQ(arrow::string_type_of("vu"), std::nullopt);
  EXPECT_EQ(arrow::string_type_of("l"), std::nullopt);
}

TEST(ArrowStream, GivesTheArrayOnceThenEnds) {
  const bulk::cuid_block block = bulk::n_cuid(10, 24);
  std::weak_ptr<const arrow::string_columns> watched = block.columns();
  ArrowArrayStream stream;
  arrow::export_string_stream(block.columns(), string_type::large_utf8, &stream);
  for (int twice = 0; twice < 2; ++twice) {
    ArrowSchema schema;
    ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
    EXPECT_STREQ(schema.format, "U");
    schema.release(&schema);
  }
  ArrowArray array;
  ASSERT_EQ(stream.get_next(&stream, &array), 0);
  ASSERT_NE(array.release, nullptr);
  EXPECT_EQ(array.length, 10);
  EXPECT_EQ(text_at(array, 9, true), block[9]);
  ArrowArray end;
  ASSERT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr);
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_EQ(watched.use_count(), 2);  // the block and the array taken from the stream
  array.release(&array);
  EXPECT_EQ(watched.use_count(), 1);
}

}  // namespace
}  // namespace zavrik

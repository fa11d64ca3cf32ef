/*
 * Checks hex output, the cut-off between full and shortened byte strings, and IoError display both
 * with no path and with a path that is not UTF-8.
 */
#include "quill_hash/hex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "quill_hash/io_error.hpp"
#include "quillmesh_serialized_bytes/testing.hpp"

using namespace quillmesh_serialized_bytes::testing;

TEST(Hex, ManyBytesAndIoError) {
  using quillmesh_util::hex::many_bytes_string;
  EXPECT_EQ(quillmesh_util::hex::bytes_to_hex(hex("0aff")), "0aff");
  EXPECT_EQ(many_bytes_string({}), "0x");
  EXPECT_EQ(many_bytes_string(hex("00")), "0x00");
  sb::Bytes b32(32, 0xab), b39(39);
  for (std::size_t i = 0; i < 39; ++i) b39[i] = static_cast<std::uint8_t>(i);
  // 32 bytes stay whole ("0x" plus 64 digits makes 66 characters), while 39 bytes are shortened to
  // their first and last eight.
  EXPECT_EQ(many_bytes_string(b32).size(), 66u);
  EXPECT_EQ(many_bytes_string(b39), "[0x0001020304050607..1f20212223242526; len=39]");
  quillmesh_util::ffs::IoError e{std::make_error_code(std::errc::no_such_file_or_directory), std::nullopt, {}};
  EXPECT_EQ(e.display().substr(0, 40), "ffs::IoError at path '(unknown path)': N");
  e.path = std::string("/tmp/\xff");
  // The 0xff byte in the path shows as the UTF-8 replacement character.
  EXPECT_EQ(e.display().substr(0, 31), "ffs::IoError at path '/tmp/\xEF\xBF\xBD'");
}

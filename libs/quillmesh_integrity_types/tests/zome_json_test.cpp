// JSON forms of zome and function names, payloads and capability secrets, as the UI sends them
// in a zome call and gets them back signed.
#include "quillmesh_integrity_types/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace quillmesh_integrity_types {
namespace {

using njson = nlohmann::json;

// The value's debug form, or "ERR " and the reader's message.
template <class F>
std::string outcome(F read, const char* text) {
  // Any DecodeError from parsing into the type becomes an "ERR " text, so success and failure can
  // be compared as strings.
  try {
    return sb::to_debug(read(njson::parse(text)));
  } catch (const sb::DecodeError& e) {
    return "ERR " + e.message();
  }
}

// Builds a JSON array of n copies of value, for example numbers(3, 7) gives "[7,7,7]" and
// numbers(0, 7) gives "[]".
std::string numbers(int n, int value) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

// Each mismatch reports the case name and its JSON input.
void run(const std::function<std::string(const char*)>& read, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read(c.in.c_str()), c.out) << c.what << ": " << c.in;
}

// Only JSON strings are names, and the empty string is accepted. Numbers, arrays, null and objects
// fail with the JSON kind in the message.
TEST(ZomeJson, Names) {
  const auto zome = [](const char* t) { return outcome(json::read_zome_name, t); };
  const auto fn = [](const char* t) { return outcome(json::read_function_name, t); };
  run(zome, {
                {"string", R"("vintor")", R"(ZomeName("vintor"))"},
                {"empty", R"("")", R"(ZomeName(""))"},
                {"number", "5", "ERR invalid type: integer `5`, expected a string"},
                {"array", R"(["a"])", "ERR invalid type: sequence, expected a string"},
                {"null", "null", "ERR invalid type: unit value, expected a string"},
            });
  run(fn, {
              {"string", R"("create_post")", R"(FunctionName("create_post"))"},
              {"object", "{}", "ERR invalid type: map, expected a string"},
          });
}

// A string is taken as its UTF-8 bytes, so "é" gives the two bytes 195 and 169. An array must hold
// integers from 0 to 255. Any other JSON kind is rejected as not a byte array.
TEST(ZomeJson, Payloads) {
  const auto read = [](const char* t) { return outcome(json::read_extern_io, t); };
  run(read, {
                {"string: its UTF-8 bytes", R"("abc")", "ExternIO([97, 98, 99])"},
                {"array: the same bytes", "[97,98,99]", "ExternIO([97, 98, 99])"},
                {"empty array", "[]", "ExternIO([])"},
                {"empty string", R"("")", "ExternIO([])"},
                {"two-byte character", R"("é")", "ExternIO([195, 169])"},
                {"256", "[1,256]", "ERR invalid value: integer `256`, expected u8"},
                {"-1", "[-1]", "ERR invalid value: integer `-1`, expected u8"},
                {"1.5", "[1.5]", "ERR invalid type: floating point `1.5`, expected u8"},
                {"string element", R"(["a"])", "ERR invalid type: string \"a\", expected u8"},
                {"object", "{}", "ERR invalid type: map, expected byte array"},
                {"null", "null", "ERR invalid type: unit value, expected byte array"},
                {"boolean", "true", "ERR invalid type: boolean `true`, expected byte array"},
                {"number", "7", "ERR invalid type: integer `7`, expected byte array"},
            });
}

// null reads as no secret. Otherwise the value must be an array of exactly 64 u8 values, and a bad
// element fails before the length is checked.
TEST(ZomeJson, CapSecrets) {
  const auto read = [](const char* t) {
    try {
      auto s = json::read_cap_secret_opt(njson::parse(t));
      if (!s) return std::string("none");
      // Only the first and last bytes are shown, which is enough to tell the filled values apart.
      return std::to_string(s->bytes.front()) + ".." + std::to_string(s->bytes.back());
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  // The length error names the count that was found, for example "0 bytes" for an empty array.
  const std::string bad_len = "ERR invalid value: byte array, expected 64 bytes, got ";
  const std::string bad_type = ", expected a byte array of length 64";
  run(read, {
                {"null: none", "null", "none"},
                {"64 numbers", numbers(64, 7), "7..7"},
                {"empty array", "[]", bad_len + "0 bytes"},
                {"63 numbers", numbers(63, 7), bad_len + "63 bytes"},
                {"65 numbers", numbers(65, 7), bad_len + "65 bytes"},
                {"256 fails on the element, before the length", "[256]", "ERR invalid value: integer `256`, expected u8"},
                {"string of 64 characters", "\"" + std::string(64, 'a') + "\"",
                 "ERR invalid type: string \"" + std::string(64, 'a') + "\"" + bad_type},
                {"boolean", "false", "ERR invalid type: boolean `false`" + bad_type},
                {"number", "3", "ERR invalid type: integer `3`" + bad_type},
                {"object", "{}", "ERR invalid type: map" + bad_type},
            });
}

// The reader fills a caller's fixed-size buffer. The given text, here "an array of length 3", is
// what length and type errors say was expected.
TEST(ZomeJson, FixedByteArrays) {
  const auto read = [](const char* t) {
    std::array<std::uint8_t, 3> out{};
    try {
      json::read_byte_array(njson::parse(t), out, "an array of length 3");
      return sb::to_debug(sb::Bytes(out.begin(), out.end()));
    } catch (const sb::DecodeError& e) {
      return "ERR " + e.message();
    }
  };
  // In "[1,2,3,300]" the element error wins over the length error, because elements are read
  // before the count is compared.
  run(read, {
                {"exact", "[1,2,255]", "[1, 2, 255]"},
                {"short", "[1,2]", "ERR invalid length 2, expected an array of length 3"},
                {"long", "[1,2,3,4]", "ERR invalid length 4, expected an array of length 3"},
                {"bad element past the end", "[1,2,3,300]", "ERR invalid value: integer `300`, expected u8"},
                {"string", R"("abc")", "ERR invalid type: string \"abc\", expected an array of length 3"},
            });
}

TEST(ZomeJson, Writers) {
  std::string out;
  // Quotes and the newline are escaped, so the output is a valid JSON string.
  json::write(out, ZomeName{"say \"hi\"\n"});
  EXPECT_EQ(out, R"("say \"hi\"\n")");
  out.clear();
  json::write(out, FunctionName{"f"});
  EXPECT_EQ(out, R"("f")");
  out.clear();
  // Bytes are written as plain decimal numbers with no spaces, never as a string.
  json::write(out, ExternIO{{0, 9, 10, 99, 100, 255}});
  EXPECT_EQ(out, "[0,9,10,99,100,255]");
  out.clear();
  json::write(out, ExternIO{});
  EXPECT_EQ(out, "[]");
  out.clear();
  // An empty optional secret writes as null, which read_cap_secret_opt reads back as none.
  json::write(out, std::optional<CapSecret>());
  EXPECT_EQ(out, "null");
  out.clear();
  CapSecret s;
  s.bytes.fill(200);
  json::write(out, std::optional<CapSecret>(s));
  EXPECT_EQ(out, numbers(64, 200));
  // Written and read back: the same values.
  EXPECT_EQ(json::read_cap_secret_opt(njson::parse(out)), s);
  out.clear();
  json::write_string(out, "bad \xff byte");
  // The invalid byte 0xff is replaced by U+FFFD, so the output still parses as JSON.
  EXPECT_EQ(njson::parse(out).get<std::string>(), "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace quillmesh_integrity_types

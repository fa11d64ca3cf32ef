// The record line the stand-ins append for tests: its fields in the order they were added, one
// compact JSON object on one line, whatever the texts hold.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "oriel_keystore_standin/record.hpp"

namespace oriel_keystore_standin {
namespace {

TEST(RecordLine, FieldsInOrderAsOneCompactLine) {
  RecordLine line("oriel-keystore-v0.3.0");
  line.text("text", "quote \" back \\ tab \t line \n bell \x07 é")
      .text_or_null("absent", std::nullopt)
      .text_or_null("present", std::string("x"))
      .number("negative", -5)
      .texts("args", {"init", "-p", ""})
      .text_map("env", {{"QM_LOG_FILTER", std::nullopt}, {"ZOME_LOG", std::string("WARN")}});
  const std::string text = line.str();
  EXPECT_EQ(text.find('\n'), std::string::npos);

  const std::string head = "{\"program\":\"oriel-keystore-v0.3.0\",\"pid\":" + std::to_string(::getpid()) + ",\"time_ns\":";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  const std::string tail =
      R"(,"text":"quote \" back \\ tab \t line \n bell \u0007 é","absent":null,"present":"x","negative":-5,)"
      R"("args":["init","-p",""],"env":{"QM_LOG_FILTER":null,"ZOME_LOG":"WARN"}})";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

  const auto parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed.at("text"), "quote \" back \\ tab \t line \n bell \x07 é");
  EXPECT_GT(parsed.at("time_ns").get<std::int64_t>(), 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"program", "pid", "time_ns", "text", "absent", "present", "negative",
                                            "args", "env"}));
}

// Bytes that are not UTF-8 still give a line every JSON reader takes.
TEST(RecordLine, BytesThatAreNotUtf8) {
  RecordLine line("p");
  line.text("cwd", "/tmp/\xff\xfe").texts("args", {"\xc3"});
  const auto parsed = nlohmann::json::parse(line.str());
  EXPECT_EQ(parsed.at("cwd"), "/tmp/\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(parsed.at("args"), nlohmann::json::array({"\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace oriel_keystore_standin

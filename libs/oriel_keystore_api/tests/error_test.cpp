#include "oriel_keystore_api/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "oriel_keystore_api/testing.hpp"
#include "quillmesh_serialized_bytes/serialized_bytes.hpp"

namespace ok = oriel_keystore_api;
using namespace kt;

namespace {

// An error record read from bytes and written back: "<kind> <display> | <written hex>".
std::string round(const std::string& bytes) {
  auto r = sb::decode<ok::OrielError>(hex(bytes));
  if (!r) return "ERR " + r.error().text;
  auto again = sb::decode_buffered<ok::OrielError>(hex(bytes));
  EXPECT_TRUE(again && *again == *r) << bytes;
  return std::string(ok::kind_name(r->kind())) + " " + r->display() + " | " + to_hex(sb::encode(*r).value().bytes);
}

std::string E() { return s("error"); }

}  // namespace

TEST(OrielError, RecordReadAndWrittenBack) {
  const std::string enoent = std::to_string(ENOENT);
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"81" + E() + s("NotFound"), "NotFound {\"error\":\"NotFound\"} | 81" + E() + s("NotFound")},
      {"81" + E() + s("ENOENT"), "Other {\"error\":\"ENOENT\"} | 81" + E() + s("ENOENT")},
      {"81" + E() + s("EOTHER"), "Other {\"error\":\"Other\"} | 81" + E() + s("Other")},
      {"81" + E() + s("Other"), "Other {\"error\":\"Other\"} | 81" + E() + s("Other")},
      {"81" + E() + s("ServerPubKeyMismatch"),
       "Other {\"error\":\"ServerPubKeyMismatch\"} | 81" + E() + s("ServerPubKeyMismatch")},
      // The last entry takes the place of "error": written "error", that entry, then "message".
      {"83" + E() + s("Boom") + s("message") + s("m") + s("extra") + "01",
       "Other {\"error\":\"Boom\",\"extra\":1,\"message\":\"m\"} | 83" + E() + s("Boom") + s("extra") + "01" +
           s("message") + s("m")},
      // An "os" that came as an unsigned number is kept but never written, nor does it name the error.
      {"82" + E() + s("NotFound") + s("os") + "02", "NotFound {\"error\":\"NotFound\"} | 81" + E() + s("NotFound")},
      // A signed "os" does, when this platform has a name for it.
      {"82" + s("os") + "d002" + E() + s("Boom"), "Other {\"error\":\"ENOENT\"} | 81" + E() + s("ENOENT")},
      {"82" + s("os") + "d1012c" + E() + s("Boom"), "Other {\"error\":\"Boom\"} | 81" + E() + s("Boom")},
      {"82" + s("os") + "d1012c" + E() + s("NotFound"), "NotFound {\"error\":\"EOTHER\"} | 81" + E() + s("EOTHER")},
      // An error-number name replaces an "os" that came before.
      {"82" + s("os") + "d005" + E() + s("ENOENT"), "Other {\"error\":\"ENOENT\"} | 81" + E() + s("ENOENT")},
      // A repeated key keeps its first place and takes the later value.
      {"84" + E() + s("X") + s("a") + "01" + s("b") + "02" + s("a") + "03",
       "Other {\"error\":\"X\",\"b\":2,\"a\":3} | 83" + E() + s("X") + s("b") + "02" + s("a") + "03"},
      // Every primitive kind of value.
      {"86" + E() + s("X") + s("n") + "c0" + s("t") + "c3" + s("i") + "ff" + s("f") + "cb3ff8000000000000" + s("s") + s("q\""),
       "Other {\"error\":\"X\",\"s\":\"q\\\"\",\"n\":null,\"t\":true,\"i\":-1,\"f\":1.5} | 86" + E() + s("X") + s("s") +
           s("q\"") + s("n") + "c0" + s("t") + "c3" + s("i") + "ff" + s("f") + "cb3ff8000000000000"},
      {"80", "ERR required 'error' field"},
      {"81" + s("message") + s("m"), "ERR required 'error' field"},
      {"81" + E() + "05", "ERR required 'error' field is a str"},
      {"82" + E() + s("X") + s("a") + "9101",
       "ERR invalid type: sequence, expected any valid JSON primitive (arrays / objects not yet supported)"},
      {"82" + E() + s("X") + s("a") + "80",
       "ERR invalid type: map, expected any valid JSON primitive (arrays / objects not yet supported)"},
      {"82" + E() + s("X") + s("a") + "c40101",
       "ERR invalid type: byte array, expected any valid JSON primitive (arrays / objects not yet supported)"},
      {"81" "05" + s("X"), "ERR invalid type: integer `5`, expected a string"},
      {"9101", "ERR invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(round(c.bytes), c.want) << c.bytes;
  EXPECT_EQ(sb::decode<ok::OrielError>(hex("81" + E() + s("ENOENT"))).value().os(), ENOENT);
}

TEST(OrielError, KindTextRules) {
  ok::OrielError os200;
  os200.set("os", std::int64_t{200});
  EXPECT_EQ(os200.kind_text(), "EOTHER");
  os200.set("error", std::string("Custom"));
  EXPECT_EQ(os200.kind_text(), "Custom");

  ok::OrielError thirteen;
  thirteen.set("os", std::int64_t{13});
  EXPECT_EQ(thirteen.kind_text(), "EPERM");

  // This platform's numbers name the errors, beyond the range of any other platform's table.
  ok::OrielError timed_out;
  timed_out.set("os", std::int64_t{ETIMEDOUT});
  EXPECT_EQ(timed_out.kind_text(), "ETIMEDOUT");
  EXPECT_EQ(ok::OrielError("EINPROGRESS").os(), EINPROGRESS);
  EXPECT_EQ(ok::OrielError("EWOULDBLOCK").os(), EWOULDBLOCK);

  const ok::OrielError t("TimedOut", "took too long");
  EXPECT_EQ(t.kind(), ok::OrielErrorKind::TimedOut);
  EXPECT_EQ(t.message(), "took too long");
  EXPECT_EQ(t.display(), "{\"error\":\"TimedOut\",\"message\":\"took too long\"}");
  EXPECT_EQ(ok::OrielError("FrameOverflow").display(), "{\"error\":\"FrameOverflow\"}");
  EXPECT_EQ(ok::OrielError().display(), "{\"error\":\"Other\"}");
  EXPECT_EQ(sb::to_debug(ok::OrielError("NotFound")), "{\"error\":\"NotFound\"}");
}

TEST(OrielError, ErrnoTableIsThisPlatforms) {
  const char* names[] = {"EPERM", "ENOENT", "EINTR", "EWOULDBLOCK", "EDEADLK", "ENAMETOOLONG", "EOPNOTSUPP",
                         "ECONNREFUSED", "EHOSTUNREACH", "EALREADY", "EINPROGRESS", "ENOSTR", "ETIME"};
  const int numbers[] = {EPERM, ENOENT, EINTR, EWOULDBLOCK, EDEADLK, ENAMETOOLONG, EOPNOTSUPP,
                         ECONNREFUSED, EHOSTUNREACH, EALREADY, EINPROGRESS, ENOSTR, ETIME};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(ok::errno_number(names[i]), numbers[i]) << names[i];
    EXPECT_EQ(ok::errno_name(numbers[i]), names[i]) << names[i];
  }
  // No two names share a number here, so every number reads back as the name it was written as.
  std::set<int> seen;
  int count = 0;
  for (int n = 1; n < 4096; ++n) {
    if (const auto name = ok::errno_name(n)) {
      if (n != 13) {
        EXPECT_EQ(ok::errno_number(*name), n) << *name;
        EXPECT_TRUE(seen.insert(n).second);
        ++count;
      }
    }
  }
  EXPECT_EQ(count, 72);
  EXPECT_EQ(ok::errno_name(0), std::nullopt);
  EXPECT_EQ(ok::errno_name(-2), std::nullopt);
  EXPECT_EQ(ok::errno_number("EACCES"), std::nullopt);
}

#include "json_writer.h"

#include <gtest/gtest.h>

namespace fmradio {
namespace {

// The escapes JSON (RFC 8259, section 7) requires: quotation mark, reverse solidus and the
// control characters U+0000 to U+001F; text that is not UTF-8 must not leak into the output.
TEST(JsonString, EscapesWhatJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"NEWS 106", "\"NEWS 106\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\r\n\t", "\"line\\r\\n\\t\""},
      {std::string("\x00\x07\x1f\x7f", 4), "\"\\u0000\\u0007\\u001f\\u007f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},             // UTF-8 passes through
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},           // euro sign
      {"\xFF\xC3", "\"\\ufffd\\ufffd\""},             // not UTF-8
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong form of '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a lone surrogate
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(Json, NestedValuesGetTheirSeparators) {
  Json j;
  j.BeginObject().Key("a").Int(-1).Key("list").BeginArray();
  j.BeginObject().Key("mhz").Number(98.5, 2).Key("pi").Null().EndObject();
  j.BeginObject().EndObject();
  j.EndArray().Key("empty").BeginArray().EndArray().Key("ok").Bool(true);
  j.Key("x").Number(1.0 / 0.0, 2).EndObject();
  EXPECT_EQ(j.Text(),
            "{\"a\":-1,\"list\":[{\"mhz\":98.50,\"pi\":null},{}],\"empty\":[],\"ok\":true,"
            "\"x\":null}");
}

}  // namespace
}  // namespace fmradio

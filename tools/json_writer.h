// A small writer of one-line JSON objects: the --json form of fmradio's results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fmradio {

// Text as a JSON string literal, quotes included: quote, backslash and control characters are
// escaped, bytes that are not valid UTF-8 become U+FFFD, so any received text gives valid JSON.
std::string JsonString(std::string_view text);

// Builds one object or array at a time; values are added in order, separators come by themselves.
class Json {
 public:
  Json& BeginObject();
  Json& EndObject();
  Json& BeginArray();
  Json& EndArray();
  Json& Key(std::string_view key);  // inside an object, before each value
  Json& String(std::string_view value);
  Json& Int(int64_t value);
  Json& Number(double value, int decimals);  // fixed decimals, no exponent
  Json& Bool(bool value);
  Json& Null();
  const std::string& Text() const { return text_; }

 private:
  void Separate();
  std::string text_;
  bool first_ = true;  // no value yet in the innermost object or array
  bool afterKey_ = false;
};

}  // namespace fmradio

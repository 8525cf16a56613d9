// A run's outcome file by file, for people (text) or programs (JSON): every chosen file with how
// it fared, every failure with its reason, and for a check the signature list's disagreements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/RunSink.h"

namespace kelvane {

class RunReport : public RunSink {
 public:
  enum class Form : std::uint8_t { kText, kJson };
  // Progress messages go on to `progress` when there is one. Text lines are written as the
  // reports come; JSON once, by Finish.
  RunReport(std::FILE* out, Form form, RunSink* progress = nullptr)
      : out_(out), form_(form), progress_(progress) {}
  void Post(std::uint32_t message, std::u16string_view text, std::int32_t param) override;
  void Report(std::u16string_view path, Outcome outcome) override;
  // The closing summary (text) or the whole report (JSON). `command` is "sign" or "verify".
  void Finish(const char* command);
  bool ok() const { return done_ == 1; }

 private:
  std::FILE* out_;
  Form form_;
  RunSink* progress_;
  std::int32_t done_ = -1;
  std::vector<std::pair<std::string, Outcome>> entries_;
};

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace kelvane

// The terminal standing in for the window: one progress line that is rewritten on a terminal,
// one plain line per file otherwise, and the run's result text at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "run/RunSink.h"

namespace kelvane {

class HeadlessSink : public RunSink {
 public:
  // `columns`: the terminal's width, so the progress line never wraps (0: unknown).
  HeadlessSink(std::FILE* out, bool terminal, unsigned columns = 0)
      : out_(out), terminal_(terminal), columns_(columns) {}
  void Post(std::uint32_t message, std::u16string_view text, std::int32_t param) override;
  // A failure's path and reason go to standard error.
  void Report(std::u16string_view path, Outcome outcome) override;
  int result() const { return result_; }

 private:
  std::FILE* out_;
  bool terminal_;
  unsigned columns_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  int result_ = -1;
};

}  // namespace kelvane

#include "HeadlessSink.h"

#include <cstring>
#include <string>

#include "device/DeviceFiles.h"
#include "text/Utf16.h"
#include "utf/utf.h"

namespace kelvane {

void HeadlessSink::Report(std::u16string_view path, Outcome outcome) {
  if (OutcomeIsGood(outcome)) return;
  // After the progress line, which a terminal would otherwise keep rewriting over it.
  if (terminal_ && files_ > 0) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  std::fprintf(stderr, "kelvane: %s %s\n", utf::Utf16ToUtf8Lossy(path).c_str(),
               OutcomeReason(outcome));
}

void HeadlessSink::Post(std::uint32_t message, std::u16string_view text, std::int32_t param) {
  if (message == SigProgressMessage) {
    ++files_;
    std::int32_t size = 0;
    if (DevFileSize(text, size) == 1) bytes_ += static_cast<std::uint64_t>(size);
    const std::string path = utf::Utf16ToUtf8Lossy(text);
    if (terminal_) {
      char counts[64];
      std::snprintf(counts, sizeof counts, "[%llu files, %.1f MB] ",
                    static_cast<unsigned long long>(files_),
                    static_cast<double>(bytes_) / (1024.0 * 1024.0));
      // Keep the line on one row: a wrapped line would not be rewritten in place. The end of
      // the path is the telling part.
      std::u16string_view shown = text;
      const std::size_t used = std::strlen(counts) + 1;
      if (columns_ > used + 4 && shown.size() > columns_ - used) {
        shown = shown.substr(shown.size() - (columns_ - used - 3));
      }
      const std::string tail = utf::Utf16ToUtf8Lossy(shown);
      std::fprintf(out_, "\r\033[K%s%s%s", counts, shown.size() < text.size() ? "..." : "",
                   tail.c_str());
    } else {
      std::fprintf(out_, "%s\n", path.c_str());
    }
    std::fflush(out_);
  } else if (message == SigDoneMessage) {
    result_ = param;
    if (terminal_ && files_ > 0) std::fputc('\n', out_);
    std::fprintf(out_, "%s\n", param == 1 ? "Complete Signature!" : "Signature Failed!");
    std::fflush(out_);
  }
}

}  // namespace kelvane

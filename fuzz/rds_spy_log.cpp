// The virtual board's RDS Spy log reader (scene replay). Input: log text. Every line whose first
// four words are each four hex digits or "----" must come out as that group, in order; the reader
// may take more lines than that, never more groups than lines.
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "scene.h"

namespace {

using vboard::detail::RecordedGroup;

bool HexWord(std::string_view w, std::uint16_t& value) {
  if (w.size() != 4) return false;
  value = 0;
  for (char c : w) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    value = static_cast<std::uint16_t>(value * 16 + d);
  }
  return true;
}

// The lines in the plain form, parsed here independently.
std::vector<RecordedGroup> PlainGroups(std::string_view text, std::size_t& lines) {
  std::vector<RecordedGroup> groups;
  lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lines;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size() && words.size() < 4) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t w = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > w) words.push_back(line.substr(w, i - w));
    }
    if (words.size() < 4) continue;
    RecordedGroup g;
    g.present = 0;
    bool plain = true;
    for (std::size_t b = 0; b < 4 && plain; ++b) {
      if (words[b] == "----") {
        g.blocks[b] = 0;
      } else if (HexWord(words[b], g.blocks[b])) {
        g.present = static_cast<std::uint8_t>(g.present | 1 << b);
      } else {
        plain = false;
      }
    }
    if (plain) groups.push_back(g);
  }
  return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<RecordedGroup> parsed = vboard::detail::ParseRdsSpyLog(text);
  std::size_t lines = 0;
  const std::vector<RecordedGroup> plain = PlainGroups(text, lines);
  FUZZ_CHECK(parsed.size() <= lines);
  // The plain groups are a subsequence of what the reader took.
  std::size_t at = 0;
  for (const RecordedGroup& g : parsed) {
    FUZZ_CHECK((g.present & ~0x0F) == 0);
    if (at < plain.size() && g.blocks == plain[at].blocks && g.present == plain[at].present) ++at;
  }
  FUZZ_CHECK(at == plain.size());
  return 0;
}

#include "RunReport.h"

#include <map>

#include "text/Utf16.h"
#include "utf/utf.h"

namespace kelvane {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void RunReport::Post(std::uint32_t message, std::u16string_view text, std::int32_t param) {
  if (message == SigDoneMessage) done_ = param;
  if (progress_ != nullptr) progress_->Post(message, text, param);
}

void RunReport::Report(std::u16string_view path, Outcome outcome) {
  entries_.emplace_back(utf::Utf16ToUtf8Lossy(path), outcome);
  if (form_ != Form::kText) return;
  if (OutcomeIsGood(outcome)) {
    std::fprintf(out_, "%-17s %s\n", OutcomeName(outcome), entries_.back().first.c_str());
  } else {
    std::fprintf(out_, "%-17s %s: %s\n", OutcomeName(outcome), entries_.back().first.c_str(),
                 OutcomeReason(outcome));
  }
  std::fflush(out_);
}

void RunReport::Finish(const char* command) {
  std::map<std::string, int> counts;
  for (const auto& e : entries_) ++counts[OutcomeName(e.second)];
  if (form_ == Form::kText) {
    std::string summary;
    for (const auto& [name, count] : counts) {
      summary += (summary.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    }
    std::fprintf(out_, "%s: %s%s\n", ok() ? "all valid" : "not valid",
                 summary.empty() ? "no files" : summary.c_str(),
                 ok() ? "; SigList.log lists exactly the signed files" : "");
    std::fflush(out_);
    return;
  }
  std::string json = "{\n  \"command\": " + JsonString(command) +
                     ",\n  \"ok\": " + (ok() ? "true" : "false") + ",\n  \"counts\": {";
  bool first = true;
  for (const auto& [name, count] : counts) {
    json += (first ? "" : ", ") + JsonString(name) + ": " + std::to_string(count);
    first = false;
  }
  json += "},\n  \"files\": [";
  first = true;
  for (const auto& [path, outcome] : entries_) {
    json += first ? "\n" : ",\n";
    json +=
        "    {\"path\": " + JsonString(path) + ", \"status\": " + JsonString(OutcomeName(outcome));
    if (!OutcomeIsGood(outcome)) json += ", \"reason\": " + JsonString(OutcomeReason(outcome));
    json += "}";
    first = false;
  }
  json += first ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(json.c_str(), out_);
  std::fflush(out_);
}

}  // namespace kelvane

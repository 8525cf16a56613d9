// Where a signing run reports to: the window on the device, the terminal when headless. The run
// knows nothing else of either.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvane {

// A file is being taken up; the text is its full device path.
inline constexpr std::uint32_t SigProgressMessage = 1025;
// The run has ended; the parameter is 1 after success, 0 after failure.
inline constexpr std::uint32_t SigDoneMessage = 1026;

// How a chosen file fared, or why the run stopped at a path.
enum class Outcome : std::uint8_t {
  kValid,             // its signature file verifies it
  kSigned,            // it got a new signature file
  kMissing,           // (checking) it has no signature file
  kWrong,             // (checking) its signature file does not verify it
  kUnreadable,        // it cannot be read whole
  kNotSigned,         // it had no valid signature and signing it failed
  kLink,              // a symbolic link in the tree
  kOtherFileSystem,   // a mount point or bind mount in the tree
  kUnspellable,       // a chosen file or a folder whose name the device cannot spell
  kTooLong,           // a chosen file or a folder whose path does not fit the device's buffers
  kUnreadableFolder,  // a folder that cannot be listed whole
  kListFailed,        // the signature list could not be written whole or copied
  kNotListed,         // (checking) a signed executable or library missing from the list
  kListedNotSigned,   // (checking) a line of the list that names no signed file
};

// "valid", "signed", ..., "link", "other-file-system", ...: the word used in reports.
const char* OutcomeName(Outcome outcome);
// A sentence for a failure ("is a symbolic link; the tree may hold none").
const char* OutcomeReason(Outcome outcome);
// True for the outcomes of a file that is fine after the run.
inline bool OutcomeIsGood(Outcome outcome) {
  return outcome == Outcome::kValid || outcome == Outcome::kSigned;
}

class RunSink {
 public:
  virtual ~RunSink() = default;
  // Called on the run's thread. The text lives only for the call (the run reuses its buffer at
  // once): a sink that shows it later keeps its own copy.
  virtual void Post(std::uint32_t message, std::u16string_view text, std::int32_t param) = 0;
  // Each chosen file's outcome, and the path and reason of every failure, before the done
  // message. Same thread and lifetime rules as Post.
  virtual void Report(std::u16string_view path, Outcome outcome) {
    (void)path;
    (void)outcome;
  }
};

}  // namespace kelvane

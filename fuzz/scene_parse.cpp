// The virtual board's scene parser. Input: scene-file text. "replay" lines name logs beside the
// scene (one small log is there); inputs naming paths elsewhere are passed over, so the run never
// reads the host's files. A parsed scene must hold what the format allows, and the receiver's view
// of it must stay within the chip's ranges.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "scene.h"

namespace {

const std::string& SceneDir() {
  static const std::string dir = [] {
    const std::string d = fuzz::ScratchDir() + "/scene";
    mkdir(d.c_str(), 0755);
    static constexpr char kLog[] =
        "D3C2 0408 E0CD 4E45 12:00:01.00\n"
        "D3C2 0409 ---- 5753\n"
        "not a group line\n";
    fuzz::WriteHostFile(d + "/log.txt", reinterpret_cast<const std::uint8_t*>(kLog),
                        sizeof kLog - 1);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('/') != std::string_view::npos) return 0;
  std::string error;
  const auto scene = vboard::detail::ParseScene(text, SceneDir(), &error);
  if (!scene) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  for (const auto& s : scene->stations) {
    FUZZ_CHECK(s.hz >= 50'000'000u && s.hz <= 120'000'000u);
    FUZZ_CHECK(s.level >= 0 && s.level <= 15);
    FUZZ_CHECK(s.pty <= 31);
    FUZZ_CHECK(s.ps.size() == 8);
    FUZZ_CHECK(s.radioText.size() <= 64);
    FUZZ_CHECK(s.errorRate >= 0.0 && s.errorRate <= 1.0);
    for (const auto& g : s.replay) FUZZ_CHECK((g.present & ~0x0F) == 0);
    if (s.clock) {
      // Local offsets of at most 15 hours either way, in half hours.
      FUZZ_CHECK(s.clock->offsetHalfHours >= -30 && s.clock->offsetHalfHours <= 30);
      FUZZ_CHECK(s.clock->month >= 1 && s.clock->month <= 12);
      FUZZ_CHECK(s.clock->hour >= 0 && s.clock->hour <= 23);
    }
  }
  for (std::int64_t hz : {87'500'000LL, 98'500'000LL, 106'500'000LL, 108'000'000LL}) {
    for (bool high : {false, true}) {
      const auto r = vboard::detail::Receive(*scene, hz, high, 0);
      FUZZ_CHECK(r.level >= 0 && r.level <= 15);
      FUZZ_CHECK(r.ifCount >= 0 && r.ifCount <= 127);
    }
  }
  for (const auto& s : scene->stations) {
    const auto r = vboard::detail::Receive(*scene, s.hz, false, 0);
    FUZZ_CHECK(r.level >= 0 && r.level <= 15);
  }
  return 0;
}

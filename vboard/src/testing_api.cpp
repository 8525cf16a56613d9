// Test access to the running board.
#include "board_base.h"
#include "scene.h"
#include "setting_values.h"
#include "vboard/testing.h"

namespace vboard::testing {
namespace {

detail::BoardBase& Hardware() {
  return static_cast<detail::BoardBase&>(CurrentBoard());
}

}  // namespace

bool LoadScene(std::string_view sceneText, std::string* error) {
  return Hardware().LoadScene(sceneText, error);
}
std::string DefaultSceneText() {
  return std::string(detail::DefaultSceneText());
}
std::string SceneLoadError() {
  return Hardware().SceneError();
}

std::vector<std::string> SettingProblems() {
  std::vector<std::string> problems;
  if (auto path = Setting("VBOARD_SCENE"); path && !path->empty()) {
    std::string why;
    if (!detail::ReadSceneFile(*path, &why))
      problems.push_back("VBOARD_SCENE " + *path + ": " + why);
  }
  if (auto scale = Setting("VBOARD_TIME_SCALE");
      scale && !scale->empty() && !detail::TimeScaleOf(*scale)) {
    problems.push_back("VBOARD_TIME_SCALE '" + *scale +
                       "' is not a number above 0 (device time per real time)");
  }
  if (auto project = Setting("VBOARD_PROJECT"); project && !project->empty()) {
    const auto word = detail::ProjectWordOf(*project);
    const uint32_t bits = word ? *word & 0x000F0000u : 0;
    if (!word || (bits != 0 && bits != 0x10000u && bits != 0x20000u)) {
      problems.push_back("VBOARD_PROJECT '" + *project +
                         "' names no MX31 variant (0, 0x10000 or 0x20000)");
    }
  }
  return problems;
}

void InjectBusFault(uint8_t address, BusFault fault, int byteIndex, int spare, int count) {
  Hardware().InjectBusFault(address, fault, byteIndex, spare, count);
}
void ClearBusFaults() {
  Hardware().ClearBusFaults();
}
std::vector<BusTransaction> BusTrace() {
  return Hardware().BusTrace();
}
void ClearBusTrace() {
  Hardware().ClearBusTrace();
}
BusTiming LineTiming() {
  return Hardware().LineTiming();
}
void ClearLineTiming() {
  Hardware().ClearLineTiming();
}

void SetTunerSettleMicros(std::optional<uint64_t> micros) {
  Hardware().SetTunerSettle(micros ? std::optional<uint64_t>(*micros * 1000) : std::nullopt);
}
void SetTunerHeldInReset(bool held) {
  Hardware().SetTunerHeldInReset(held);
}
void SetTunerChipId(uint16_t chipId) {
  Hardware().SetTunerChipId(chipId);
}
void SettleTunerAfter(std::function<bool(const BusTransaction&)> cue) {
  Hardware().SettleTunerAfter(std::move(cue));
}
TunerStatus Tuner() {
  return Hardware().Tuner();
}
std::optional<I2cBusSettings> Mx31BusSettings() {
  return Hardware().BusSettings();
}
bool AtlasTunerSupplyOn() {
  return Hardware().TunerSupplyOn();
}

}  // namespace vboard::testing

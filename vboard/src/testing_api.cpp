// Test access to the running board.
#include "board_base.h"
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

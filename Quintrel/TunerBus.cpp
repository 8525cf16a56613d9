#include "TunerBus.h"

#include "Halvorn/Halvorn.h"
#include "ModuleState.h"

namespace quintrel {

namespace {

int Sent(uint8_t count, int result) {
  if (result == 1 && count >= kWriteTune) TuningWritesSent.fetch_add(1);
  return result;
}

int ReadInto(uint8_t address, AtomicByte* image, uint8_t count, uint8_t* copy) {
  uint8_t buffer[kRdsImageSize] = {};
  const int result = I2CReadRegister(address, buffer, count);
  if (result == 1) {
    for (uint8_t i = 0; i < count; ++i) image[i].store(buffer[i]);
  }
  if (copy != nullptr) {
    for (uint8_t i = 0; i < count; ++i) copy[i] = result == 1 ? buffer[i] : image[i].load();
  }
  return result;
}

}  // namespace

int WriteTunerRun(uint8_t count, uint8_t mask) {
  uint8_t buffer[kWriteImageSize];
  Tea5764WriteImage[0].store(mask);
  buffer[0] = mask;
  for (uint8_t i = 1; i < count; ++i) buffer[i] = Tea5764WriteImage[i].load();
  return Sent(count, I2CWriteRegister(kTunerAddress, buffer, count));
}

int WriteTunerImage(uint8_t count) {
  uint8_t buffer[kWriteImageSize];
  for (uint8_t i = 0; i < count; ++i) buffer[i] = Tea5764WriteImage[i].load();
  return Sent(count, I2CWriteRegister(kTunerAddress, buffer, count));
}

int ReadTunerRun(uint8_t count, uint8_t* copy) {
  return ReadInto(kTunerAddress, Tea5764ReadImage, count, copy);
}

int DiscardTunerFlags() {
  uint8_t flags[kReadFlags] = {};
  return I2CReadRegister(kTunerAddress, flags, kReadFlags);
}

int ReadRdsRun(uint8_t count, uint8_t* copy) {
  return ReadInto(kRdsAddress, Tea5764RdsImage, count, copy);
}

}  // namespace quintrel

// The RDS-TMC decoder (rds/tmc). Input: a stream of steps of 8 bytes: a kind (3A registration,
// 8A group with block errors, a new station, device time passing), blocks B, C and D and a time
// step. Whatever comes, the list holds at most one message per event, location and direction,
// none of them past its expiry after a tick, and a multi-group message's fields fill at most
// four groups of 28 bits.
#include <cstdint>
#include <set>
#include <tuple>

#include "FuzzSupport.h"
#include "rds/tmc/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rds::tmc::Decoder tmc;
  int64_t now = 0;
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint8_t* s = data + at;
    const auto word = [&](int i) {
      return static_cast<uint16_t>(s[1 + 2 * i] << 8 | s[2 + 2 * i]);
    };
    now += s[7] * 100;
    switch (s[0] & 3) {
      case 0:
        tmc.OnRegistration(
            rds::OdaRegistration{rds::tmc::kAlertCAid, {8, false}, true, word(1), now});
        break;
      case 1: {
        rds::Group g;
        g.blocks = {static_cast<uint16_t>(0xD300 | (s[0] >> 6)),
                    static_cast<uint16_t>(0x8000 | word(0)), word(1), word(2)};
        if (s[0] & 0x04) g.status[0] = rds::BlockStatus::Uncorrectable;
        if (s[0] & 0x08) g.status[2] = rds::BlockStatus::Uncorrectable;
        if (s[0] & 0x10) g.status[3] = rds::BlockStatus::Corrected;
        g.timeMs = now;
        tmc.OnGroup(g);
        break;
      }
      case 2:
        tmc.OnReset();
        break;
      default:
        tmc.Tick(now);
        for (const rds::tmc::Message& m : tmc.Messages()) FUZZ_CHECK(m.expiresMs > now);
        break;
    }
    tmc.TakeEvents();
    std::set<std::tuple<uint16_t, uint16_t, bool>> slots;
    for (const rds::tmc::Message& m : tmc.Messages()) {
      FUZZ_CHECK(slots.insert({m.event, m.location, m.negative}).second);
      int bits = 0;
      for (const rds::tmc::FreeField& f : m.fields) bits += 4 + rds::tmc::LabelBits(f.label);
      FUZZ_CHECK(bits <= 4 * 28);
      FUZZ_CHECK(m.event <= 2047 && m.extent <= 31);
    }
  }
  return 0;
}

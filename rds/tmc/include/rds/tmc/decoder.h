// The RDS-TMC (ALERT-C) decoder: attached to the RDS decoder as the handler of the ALERT-C open
// data application, it reads the service from the 3A registrations and the user messages and
// tuning information from the 8A groups, and keeps the message list.
//
//   rds::Decoder rds;
//   rds::tmc::Decoder tmc;
//   rds.AttachOda(rds::tmc::kAlertCAid, &tmc, rds::GroupType{8, false});
//   rds.AttachOda(rds::tmc::kAlertCAidOld, &tmc, rds::GroupType{8, false});
//   for (...) { rds.Add(group); for (const auto& e : tmc.TakeEvents()) ...; }
//
// Rules (ISO 14819-1):
// - User messages are decoded once the service's location table (3A variant 0) is known; an
//   encrypted service (location table number 0) is marked and its messages are not decoded.
// - A multi-group message is complete only when its first group, its second group and every
//   following group down to the one with no groups remaining came in order, all with the same
//   continuity index. A lost group discards the message being assembled; an immediate repetition
//   of the group just taken is ignored; a new first group starts the message again.
// - A single-group message and its immediate repetition count once.
// - Across a new station (the RDS decoder's reset): the same PI continues the service and its
//   list at once (an alternative frequency of the same programme); another PI holds the list
//   until its 3A registration shows the service: the same location table and service id keep
//   the list, another service drops it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rds/decoder.h"
#include "rds/tmc/alert_c.h"
#include "rds/tmc/message.h"

namespace rds::tmc {

// Another network carrying the service, from tuning information variants 6 to 9.
struct OtherTmcNetwork {
  uint16_t pi = 0;
  std::vector<uint32_t> afKHz;                           // variant 6
  std::vector<std::pair<uint32_t, uint32_t>> mappedKHz;  // variant 7: tuned -> other
  std::optional<uint8_t> ltn, sid, scope;                // variant 9
  friend bool operator==(const OtherTmcNetwork&, const OtherTmcNetwork&) = default;
};

struct Service {
  uint16_t aid = 0;
  std::optional<uint16_t> pi;  // the programme it came with
  std::optional<ServiceBits> variant0, variant1;
  bool encrypted = false;
  std::string providerName;  // 8 characters once complete ('_' for missing)
  bool providerNameComplete = false;
  std::vector<OtherTmcNetwork> otherNetworks;
  uint32_t userGroups = 0, tuningGroups = 0, encryptedGroups = 0;

  bool Known() const { return variant0.has_value(); }
  std::optional<uint8_t> Ltn() const {
    return variant0 ? std::optional<uint8_t>(variant0->ltn) : std::nullopt;
  }
  std::optional<uint8_t> Sid() const {
    return variant1 ? std::optional<uint8_t>(variant1->sid) : std::nullopt;
  }
};

enum class TmcEventKind : uint8_t {
  ServiceChanged,    // the 3A bits or the encryption mark changed
  ProviderName,      // the provider name became complete or changed
  OtherNetwork,      // tuning information about another network; value: its PI
  Message,           // a message entered, replaced, refreshed, left the list (see `list`)
  PartialDiscarded,  // a multi-group message lost a group; value: continuity index
};

struct TmcEvent {
  TmcEventKind kind = TmcEventKind::ServiceChanged;
  int64_t timeMs = 0;
  uint32_t value = 0;
  ListEvent list;  // kind Message
};

class Decoder : public rds::OdaHandler {
 public:
  void SetEventList(const EventList* events) { list_.SetEventList(events); }
  void SetLocalClock(int64_t deviceMs, int minuteOfDay) {
    list_.SetLocalClock(deviceMs, minuteOfDay);
  }

  // rds::OdaHandler
  void OnRegistration(const rds::OdaRegistration& registration) override;
  void OnGroup(const rds::Group& group) override;
  void OnReset() override;

  // Expires messages by device time (also done with every group).
  void Tick(int64_t nowMs);

  const Service& GetService() const { return service_; }
  const std::vector<Message>& Messages() const { return list_.Messages(); }
  // Events since the last call.
  std::vector<TmcEvent> TakeEvents();

 private:
  struct Assembly {
    bool active = false;
    UserGroup first;
    std::vector<bool> bits;
    int subsequent = 0;              // subsequent groups taken
    int remaining = -1;              // GSI of the last subsequent group taken
    std::array<uint16_t, 3> last{};  // blocks B, C, D of the last group taken
  };
  void UserMessage(const rds::Group& g, const UserGroup& u);
  void Tuning(const rds::Group& g, const UserGroup& u);
  void Deliver(Message m, int64_t timeMs);
  void Emit(TmcEventKind kind, int64_t timeMs, uint32_t value = 0);
  // The message list's changes as events at `timeMs`.
  void PostListEvents(std::vector<ListEvent> changes, int64_t timeMs);
  void DropList(int64_t timeMs);
  void Decide(int64_t timeMs);
  OtherTmcNetwork& Network(uint16_t pi);

  Service service_;
  MessageList list_;
  std::array<Assembly, 8> assembly_{};
  std::array<uint8_t, 8> name_{};
  uint8_t namePresent_ = 0;
  // After a new station: wait for the first group's PI, then (another PI) for its 3A.
  enum class Continuity { Running, AwaitPi, AwaitService } continuity_ = Continuity::Running;
  std::optional<Service> held_;  // the service before the new station, while undecided
  std::vector<TmcEvent> events_;
};

}  // namespace rds::tmc

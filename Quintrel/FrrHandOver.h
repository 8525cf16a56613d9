// Hands FRRFLAG from the interrupt thread to the one tuning operation that waits for it.
//
// The event alone (auto-reset, never cleared) would let an FRRFLAG of an earlier tune, or one
// read just before the final tune went out, release the next wait at once, and the interrupt
// thread clears the flag byte in the read image at the end of its pass, before the woken
// operation can look at it. So:
// - a tuning operation arms the hand-over together with the write that arms FRRFLAG on the
//   chip, under a lock that the interrupt thread also holds from its flag read to its decision;
//   arming discards a pending signal and opens a new generation;
// - the interrupt thread hands over only an FRRFLAG it read while a tune was armed, with the
//   flag byte it read and that tune's generation; a signal of another generation is ignored by
//   the waiter;
// - the waiter gets the flag byte from the hand-over, not from the image.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace quintrel {

class FrrHandOver {
 public:
  // Creates the event; false when that fails. The lock is set up either way; Close undoes both.
  bool Open();
  void Close();
  platform::Handle Event() const { return event_.load(); }

  // Tuning side. `armingWrite` is the bus write that arms FRRFLAG; it runs under the lock.
  template <typename Write>
  int Arm(Write&& armingWrite) {
    const Hold hold(*this);
    Drain();
    NextGeneration();
    armed_.store(true);
    return armingWrite();
  }
  // After a wake that the chip's registers belie, the same tune waits on. Under the lock, and
  // with the hand-over armed for the same tune (same generation, nothing drained), runs
  // `recheck`: the register read and, when it says to wait on (returns true), the mask write
  // that arms FRRFLAG on the chip again. The interrupt thread reads the flags only under this
  // lock, so an FRRFLAG that comes after the read is either still in the chip when the mask is
  // written (and fires) or is read by the interrupt thread while the hand-over is armed: it is
  // never read, and cleared, by a pass that nobody waits for. Returns recheck's answer; the
  // hand-over stays armed only when it is true.
  template <typename Recheck>
  bool RecheckArmed(Recheck&& recheck) {
    const Hold hold(*this);
    armed_.store(true);
    const bool waitOn = recheck();
    if (!waitOn) armed_.store(false);
    return waitOn;
  }
  // Waits for the armed tune's FRRFLAG for at most timeoutMs device milliseconds; disarms.
  // Signalled, TimedOut, or Failed when the wait itself failed; `flags` receives the flag byte
  // that carried FRRFLAG (0 when none came).
  platform::WaitResult Wait(uint32_t timeoutMs, uint8_t* flags);
  bool Armed() const { return armed_.load(); }
  // Withdraws an armed hand-over whose arming write failed (nobody will wait for it).
  void Disarm() { armed_.store(false); }

  // Holds the hand-over lock for its scope (once Open has set the lock up; before that, and
  // after Close, it holds nothing).
  class Hold {
   public:
    explicit Hold(FrrHandOver& handOver) : handOver_(handOver) { handOver_.Lock(); }
    ~Hold() { handOver_.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    FrrHandOver& handOver_;
  };

  // Interrupt side, under a Hold around the flag read: takes the hand-over when `flagByte`
  // carries FRRFLAG and a tune is armed; returns its generation, 0 for none.
  uint32_t Take(uint8_t flagByte);
  static constexpr uint32_t kGenerationMask = 0x00FFFFFFu;
  // Sets the event for the taken generation.
  void Signal(uint32_t generation, uint8_t flagByte);

 private:
  void Lock();
  void Unlock();
  void Drain();
  void NextGeneration();  // 1 .. kGenerationMask, never 0

  std::atomic<platform::Handle> event_{nullptr};
  platform::CriticalSection lock_{};
  std::atomic<bool> lockReady_{false};
  std::atomic<bool> armed_{false};
  std::atomic<uint32_t> generation_{0};
  // Generation (high 24 bits) and flag byte (low 8 bits) of the last hand-over, as one word so
  // the waiter never pairs one tune's generation with another's flags.
  std::atomic<uint32_t> handedOver_{0};
};

}  // namespace quintrel

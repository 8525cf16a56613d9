#include "sigfile/WorkingStorage.h"

#include <cstring>

#include "sigengine/bytes.h"

namespace kelvane {

namespace {
WorkingStorage g_storage;
std::atomic<bool> g_runActive{false};
}  // namespace

WorkingStorage& Storage() {
  return g_storage;
}

void ClearContextAndChunk() {
  sigengine::Wipe(&g_storage.context, sizeof g_storage.context);
  sigengine::Wipe(g_storage.chunk, sizeof g_storage.chunk);
}

RunGuard::RunGuard() : held_(!g_runActive.exchange(true)) {}

RunGuard::~RunGuard() {
  if (held_) g_runActive.store(false);
}

}  // namespace kelvane

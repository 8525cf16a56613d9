#include "device/DevicePaths.h"

#include <utility>

#include "device/Resolve.h"

namespace kelvane {

namespace {

std::string& RootStorage() {
  static std::string root;
  return root;
}

}  // namespace

void SetDeviceRoot(std::string hostFolder) {
  while (hostFolder.size() > 1 && hostFolder.back() == '/') hostFolder.pop_back();
  RootStorage() = std::move(hostFolder);
}

const std::string& DeviceRoot() {
  return RootStorage();
}

bool HostPathFor(std::u16string_view devicePath, std::string& hostPath) {
  Resolved resolved;
  const Resolution r = ResolveParent(devicePath, resolved);
  if (r != Resolution::kOk && r != Resolution::kMissing) return false;
  hostPath = std::move(resolved.hostPath);
  return true;
}

}  // namespace kelvane

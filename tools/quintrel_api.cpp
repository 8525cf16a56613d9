#include "quintrel_api.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace fmradio {

namespace {

void* OpenModule(std::string* error) {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/')) + "/lib/libQuintrel.so";
    if (void* module = dlopen(path.c_str(), RTLD_NOW)) return module;
  }
  void* module = dlopen("libQuintrel.so", RTLD_NOW);
  if (module == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load libQuintrel.so: ") + (why != nullptr ? why : "not found");
  }
  return module;
}

template <typename F>
bool Find(void* module, const char* name, F* function, std::string* error) {
  *function = reinterpret_cast<F>(dlsym(module, name));
  if (*function == nullptr && error != nullptr && error->empty()) {
    *error = std::string("libQuintrel.so lacks ") + name;
  }
  return *function != nullptr;
}

}  // namespace

bool LoadQuintrel(QuintrelApi* api, std::string* error) {
  void* module = OpenModule(error);
  if (module == nullptr) return false;
  error->clear();
  bool ok = Find(module, "Start", &api->Start, error);
  ok = Find(module, "Stop", &api->Stop, error) && ok;
  ok = Find(module, "BandSwitch", &api->BandSwitch, error) && ok;
  ok = Find(module, "TEA5764RegisterControl", &api->TEA5764RegisterControl, error) && ok;
  ok = Find(module, "SetFrequency", &api->SetFrequency, error) && ok;
  ok = Find(module, "GetFrequency", &api->GetFrequency, error) && ok;
  ok = Find(module, "SetBufferSize", &api->SetBufferSize, error) && ok;
  ok = Find(module, "GetRDSData", &api->GetRDSData, error) && ok;
  ok = Find(module, "SetRDSThreadPriority", &api->SetRDSThreadPriority, error) && ok;
  Find(module, "SearchUp", &api->SearchUp, nullptr);
  Find(module, "SearchDown", &api->SearchDown, nullptr);
  Find(module, "StepUp", &api->StepUp, nullptr);
  Find(module, "StepDown", &api->StepDown, nullptr);
  Find(module, "GetRDSSignalStrength", &api->GetRDSSignalStrength, nullptr);
  Find(module, "GetTMCStatus", &api->GetTMCStatus, nullptr);
  return ok;
}

}  // namespace fmradio

#include "runtime/resident.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ibl {

void keepResident() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepResident), &self);
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&keepResident), &info) == 0 || info.dli_fname == nullptr) return;
    // A second reference, never closed, to the object already loaded
    // (RTLD_NOLOAD), marked so that no dlclose unloads it (RTLD_NODELETE).
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
  });
}

}  // namespace ibl

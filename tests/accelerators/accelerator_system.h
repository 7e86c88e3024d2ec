// The doubles of the accelerators' platform libraries, and a system made of them for one test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/accelerator_libraries.h"
#include "platform/accelerator_memory.h"
#include "platform/system_root.h"

namespace zephyl::accel {

inline const std::string kDoubles = ACCELERATOR_DOUBLES;
inline const std::string kFastRpc = kDoubles + "/libcdsprpc.so";
inline const std::string kWithoutAllocator = kDoubles + "/libcdsprpc_without_allocator.so";
inline const std::string kSupport = kDoubles + "/libvndksupport.so";
inline const std::string kVpu = kDoubles + "/libvpu.so";
inline const std::string kIonMtk = kDoubles + "/libion_mtk.so";
inline const std::string kIon = kDoubles + "/libion.so";
inline constexpr const char* kAbsent = "/nonexistent/library.so";

inline bool isLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// The set-up runs again under the names of a test's system, and once more as the machine's.
class System {
 public:
  explicit System(const AcceleratorLibraryNames& names) {
    QenN_DevMemExit();
    acceleratorLibraryNames() = names;
    QenN_DevMemInit();
  }
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System() {
    QenN_DevMemExit();
    acceleratorLibraryNames() = {};
    QenN_DevMemInit();
  }

  // A function of the control interface of a loaded double.
  template <class Function>
  static Function control(const std::string& library, const char* name) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << library;
    if (handle == nullptr) return nullptr;
    auto* function = reinterpret_cast<Function>(dlsym(handle, name));
    dlclose(handle);  // the set-up holds its own reference
    return function;
  }
};

inline AcceleratorLibraryNames fastRpcOnly(const char* support = kAbsent) {
  return {.support = support,
          .fastRpc = kFastRpc.c_str(),
          .vendorVpu = kAbsent,
          .vpu = kAbsent,
          .vendorIonMtk = kAbsent,
          .ionMtk = kAbsent,
          .ion = kAbsent};
}

// The VPU libraries in the vendor folder of the test's system root.
inline AcceleratorLibraryNames mtkOnly() {
  const std::filesystem::path folder = platform::systemPath("/vendor/lib64");
  std::filesystem::create_directories(folder);
  for (const std::string& library : {kVpu, kIonMtk}) {
    const std::filesystem::path link = folder / std::filesystem::path(library).filename();
    if (!std::filesystem::exists(link)) std::filesystem::create_symlink(library, link);
  }
  AcceleratorLibraryNames names;
  names.support = names.fastRpc = names.vpu = names.ionMtk = kAbsent;
  names.ion = kIon.c_str();
  return names;
}

}  // namespace zephyl::accel

// Loading the accelerators' platform libraries, and the registry of the buffers that they share,
// against doubles of the libraries.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "accelerators/accelerator_system.h"

namespace zephyl::accel {
namespace {

TEST(AcceleratorLibraries, LoadFastRpcByEitherRouteAndKeepNothingAfterAFailure) {
  struct Case {
    const char* name;
    const char* support;
    const char* library;
    int result;
  };
  // The support library's loader keeps what it loaded, so its cases come last.
  const Case cases[] = {
      {"without a support library", kAbsent, kFastRpc.c_str(), 0},
      {"a support library without a loader", "libm.so.6", kFastRpc.c_str(), 0},
      {"a library without the allocator", kAbsent, kWithoutAllocator.c_str(), -1},
      {"no library", kSupport.c_str(), kAbsent, -1},
      {"through the support library", kSupport.c_str(), kFastRpc.c_str(), 0},
      {"without the allocator, through it", kSupport.c_str(), kWithoutAllocator.c_str(), -1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    AcceleratorLibraryNames names = fastRpcOnly(test.support);
    names.fastRpc = test.library;
    const System system(names);
    EXPECT_EQ(fastRpcLoaded(), test.result == 0);
    EXPECT_EQ(QenN_LoadFastRpc(), test.result);  // loaded stays loaded; a failure is retried
    EXPECT_EQ(fastRpc().rpcmem_alloc != nullptr, test.result == 0);
    EXPECT_EQ(fastRpc().remote_handle64_open != nullptr, test.result == 0);
    EXPECT_FALSE(mtkLoaded());
    const bool plainly = test.support != kSupport.c_str();
    if (test.result != 0) {
      EXPECT_EQ(fastRpc().remote_handle_open, nullptr);
      EXPECT_TRUE(!plainly || !isLoaded(test.library));
      EXPECT_EQ(dsp_malloc(64), nullptr);
    }
    QenN_UnloadFastRpc();
    EXPECT_TRUE(!plainly || !isLoaded(test.library));
    // What the support library loaded, its own unload releases; this one keeps it.
    if (!plainly && test.result == 0) {
      EXPECT_TRUE(isLoaded(test.library));
    }
    EXPECT_EQ(fastRpc().rpcmem_free, nullptr);
  }
}

TEST(AcceleratorLibraries, TracersPassCallsOnAndPrintThem) {
  const System system(fastRpcOnly());
  RemoteHandle64 handle = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vndk_remote_handle64_open("file:///x?y", &handle), -1);  // the double serves none
  EXPECT_EQ(vndk_remote_set_mode(1), -1);                            // absent: -1
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("vndk_remote_handle64_open: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("res = -1\nvndk_remote_set_mode: 1, res = -1\n"), std::string::npos)
      << printed;
}

TEST(AcceleratorLibraries, AFailedVpuLoadClosesWhatItOpened) {
  for (const std::string& missing : {std::string("vpu"), std::string("ion")}) {
    SCOPED_TRACE(missing);
    // Found by their bare names this time; one opens but lacks the names.
    AcceleratorLibraryNames names = mtkOnly();
    names.vendorVpu = names.vendorIonMtk = kAbsent;
    names.vpu = kVpu.c_str();
    names.ionMtk = kIonMtk.c_str();
    (missing == "vpu" ? names.vpu : names.ion) = "libm.so.6";
    const System system(names);
    EXPECT_FALSE(mtkLoaded());
    EXPECT_EQ(ionClient(), 0);
    EXPECT_EQ(mtk().createInstance, nullptr);
    EXPECT_EQ(mtk().ion_alloc_mm, nullptr);
    EXPECT_FALSE(isLoaded(kIonMtk));
    EXPECT_FALSE(isLoaded(kVpu));
  }

  // The version query is resolved only when asked for.
  const System system(mtkOnly());
  EXPECT_EQ(mtk().getVPUVersion, nullptr);
  ASSERT_EQ(QenN_LoadMtkLibs(kResolveVpuVersion), 0);
  EXPECT_NE(mtk().getVPUVersion, nullptr);
}

TEST(AcceleratorLibraries, WithFastRpcPresentNoIonClientIsOpened) {
  AcceleratorLibraryNames names = mtkOnly();
  names.fastRpc = kFastRpc.c_str();
  const System system(names);
  EXPECT_TRUE(fastRpcLoaded());
  EXPECT_FALSE(mtkLoaded());
  EXPECT_EQ(ionClient(), 0);
}

TEST(AcceleratorMemory, FastRpcBuffersFillTheRegistryAndNoMore) {
  const System system(fastRpcOnly());
  const auto live = System::control<int (*)()>(kFastRpc, "double_live");
  const auto failCall = System::control<void (*)(int)>(kFastRpc, "double_fail_call");
  ASSERT_TRUE(live && failCall);

  std::vector<void*> buffers;
  constexpr int kEntries = 800;  // the registry's fixed size
  for (int i = 0; i < kEntries; ++i) {
    buffers.push_back(i % 2 ? dsp_malloc(100 + i) : dsp_malloc_tagged(100 + i));
    ASSERT_NE(buffers.back(), nullptr) << i;
  }
  EXPECT_EQ(dsp_malloc(64), nullptr);  // released again at once
  EXPECT_EQ(live(), kEntries);
  for (int i = 0; i < kEntries; ++i) {
    auto* bytes = static_cast<uint8_t*>(buffers[i]);
    const auto address = reinterpret_cast<uint64_t>(bytes);
    ASSERT_EQ(dsp_get_size(bytes), 100U + i);
    EXPECT_EQ(dsp_get_fd(bytes), static_cast<uint32_t>(address));
    EXPECT_EQ(dsp_get_fd(bytes + 10), 0U);
    EXPECT_EQ(dsp_get_mapped(bytes + 10), address + 10);
    EXPECT_EQ(dsp_get_address(address + 10), address + 10);
    EXPECT_EQ(dsp_get_kind(bytes + 99), i % 2 ? 0U : 1U);
  }
  for (void* buffer : buffers) dsp_free(buffer);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(dsp_get_mapped(static_cast<uint8_t*>(buffers[0]) + 10), 0U);
  EXPECT_EQ(dsp_get_kind(static_cast<uint8_t*>(buffers[0]) + 10), 0U);

  // A refused allocation, and one of no bytes, give null and leave no entry.
  failCall(1);
  EXPECT_EQ(dsp_malloc(64), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dsp_malloc(0), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("dsp_malloc size = 0"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dsp_malloc_tagged(0), nullptr);  // the tagged form says nothing about it
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  void* next = dsp_malloc(64);
  EXPECT_TRUE(dsp_is_registered(next));
  dsp_free(next);
  EXPECT_EQ(live(), 0);
}

TEST(AcceleratorMemoryDeathTest, FreeingABufferTwiceEndsTheProcess) {
  EXPECT_DEATH(
      {
        const System system(fastRpcOnly());
        void* buffer = dsp_malloc(64);
        dsp_free(buffer);
        dsp_free(buffer);
      },
      "never allocated or is already free");
}

TEST(AcceleratorMemory, IonBuffersMapAWholeBlockAndMeetTheDeviceOnlyAtASync) {
  const System system(mtkOnly());
  ASSERT_TRUE(mtkLoaded());
  ASSERT_NE(ionClient(), 0);
  const auto clientName =
      System::control<const char* (*)()>(kIonMtk, "ion_double_last_client_name");
  ASSERT_TRUE(clientName);
  EXPECT_STREQ(clientName(), "qen_mtk");
  const auto live = System::control<int (*)()>(kIonMtk, "double_live");
  const auto mapped = System::control<size_t (*)(void*)>(kIonMtk, "ion_double_mapped_length");
  const auto device =
      System::control<long (*)(int, void*, size_t, int)>(kIonMtk, "ion_double_device_io");
  ASSERT_TRUE(live && mapped && device);
  const int clientOnly = live();

  auto* bytes = static_cast<uint8_t*>(dsp_malloc(100));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(dsp_get_size(bytes), 100U);
  EXPECT_EQ(mapped(bytes), 256U);  // a whole block of the least length
  const uint32_t descriptor = dsp_get_fd(bytes);
  ASSERT_GT(descriptor, 0U);
  EXPECT_EQ(dsp_get_mapped(bytes + 10), descriptor + 10U);
  EXPECT_EQ(dsp_get_address(descriptor + 10U), reinterpret_cast<uint64_t>(bytes + 10));
  EXPECT_EQ(dsp_get_mapped(bytes + 100), 0U);

  // The host's bytes reach the device at a flush, and the device's reach the host at an
  // invalidate; each over the registered 100 bytes.
  std::memset(bytes, 7, 100);
  std::array<uint8_t, 100> seen{};
  ASSERT_EQ(device(static_cast<int>(descriptor), seen.data(), seen.size(), 0), 100);
  EXPECT_EQ(seen[99], 0);
  dsp_cache_flush(bytes, 1);
  ASSERT_EQ(device(static_cast<int>(descriptor), seen.data(), seen.size(), 0), 100);
  EXPECT_EQ(seen[0], 7);
  EXPECT_EQ(seen[99], 7);

  seen.fill(9);
  ASSERT_EQ(device(static_cast<int>(descriptor), seen.data(), seen.size(), 1), 100);
  EXPECT_EQ(bytes[50], 7);
  dsp_cache_invalidate(bytes, 1);
  EXPECT_EQ(bytes[50], 9);
  EXPECT_EQ(bytes[100], 0);  // beyond the registered length

  dsp_cache_flush(bytes + 1, 1);  // no buffer starts there: nothing to sync
  dsp_free(bytes);
  EXPECT_EQ(live(), clientOnly);

  const int second = ion_client_open_nn();
  EXPECT_GT(second, 0);
  EXPECT_STREQ(clientName(), "Qen_NN");
  EXPECT_EQ(ion_client_close(second), 0);
  EXPECT_EQ(live(), clientOnly);
}

// As over FastRPC, a buffer that finds the registry full is given back: unmapped, unshared, freed.
// The tear-down closes the client as well.
TEST(AcceleratorMemory, AFullRegistryGivesAnIonBufferBackAtOnce) {
  void* held = nullptr;  // keeps the double and its counts past the tear-down
  {
    const System system(mtkOnly());
    ASSERT_TRUE(mtkLoaded());
    const auto live = System::control<int (*)()>(kIonMtk, "double_live");
    ASSERT_TRUE(live);
    std::vector<void*> buffers;
    for (int i = 0; i < 800; ++i) {
      buffers.push_back(dsp_malloc(16));
      ASSERT_NE(buffers.back(), nullptr) << i;
    }
    const int full = live();
    EXPECT_EQ(dsp_malloc(16), nullptr);
    EXPECT_EQ(live(), full);
    for (void* buffer : buffers) dsp_free(buffer);
    held = dlopen(kIonMtk.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  ASSERT_NE(held, nullptr);
  const auto live = reinterpret_cast<int (*)()>(dlsym(held, "double_live"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live(), 0);
  dlclose(held);
}

TEST(AcceleratorMemory, WithoutAProviderEveryAllocationIsNull) {
  const System system({.support = kAbsent,
                       .fastRpc = kAbsent,
                       .vendorVpu = kAbsent,
                       .vpu = kAbsent,
                       .vendorIonMtk = kAbsent,
                       .ionMtk = kAbsent,
                       .ion = kAbsent});
  EXPECT_EQ(dsp_malloc(64), nullptr);
  EXPECT_EQ(dsp_malloc_tagged(64), nullptr);
  dsp_free(nullptr);
  dsp_alloc_barrier();
  EXPECT_EQ(ion_client_open_nn(), -1);
}

}  // namespace
}  // namespace zephyl::accel

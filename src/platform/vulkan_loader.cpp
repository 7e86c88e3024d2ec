/*
 * Keeps one library handle and one table of function pointers for the whole process. Loading fills
 * the listed slots with dlsym, the last two are fetched once an instance exists, and unloading
 * clears both handle and table so that a later load starts afresh.
 */
#include "platform/vulkan_loader.h"

#include <dlfcn.h>

namespace zephyl::vulkan {
namespace {

// The development package adds the unversioned name; a plain run-time install has only the second.
constexpr const char* kLibraryNames[] = {"libvulkan.so", "libvulkan.so.1"};

void* library = nullptr;
EntryPoints table;

}  // namespace

bool VulkanLoadLibrary() {
  if (library != nullptr) return true;
  for (const char* name : kLibraryNames) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
  }
  if (library == nullptr) return false;
// A name that dlsym does not find leaves its slot null; the load still succeeds.
#define ZEPHYL_VULKAN_RESOLVE(name) \
  table.name = reinterpret_cast<PFN_##name>(dlsym(library, #name));
  ZEPHYL_VULKAN_ENTRY_POINTS(ZEPHYL_VULKAN_RESOLVE)
#undef ZEPHYL_VULKAN_RESOLVE
  return true;
}

void VulkanUnloadLibrary() {
  if (library == nullptr) return;
  dlclose(library);
  library = nullptr;
  // The table object itself stays, so a reference taken earlier through vk() now sees null slots
  // instead of pointers into the closed library.
  table = {};
}

const EntryPoints& vk() { return table; }

void fetchInstanceEntryPoints(VkInstance instance) {
  if (table.vkGetInstanceProcAddr == nullptr) return;
  table.vkGetPhysicalDeviceFeatures2KHR = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2KHR>(
      table.vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceFeatures2KHR"));
  table.vkGetPhysicalDeviceProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
      table.vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceProperties2"));
}

int resolvedEntryPoints() {
  int count = 0;
#define ZEPHYL_VULKAN_COUNT(name) count += table.name != nullptr ? 1 : 0;
  ZEPHYL_VULKAN_ENTRY_POINTS(ZEPHYL_VULKAN_COUNT)
#undef ZEPHYL_VULKAN_COUNT
  return count;
}

}  // namespace zephyl::vulkan

/*
 * Keeps one Vulkan instance, device and queue for the process, shared by the nets that call
 * VulkanInit and destroyed when the last reference is given back through VulkanUninit. The first
 * VulkanInit loads the library and builds instance, device, shader modules, sampler and zero
 * tensor in that order; each successful call then adds a command context, found later by its
 * index. One mutex covers creation and destruction, a shared lock covers lookups, and another
 * mutex serialises queue submits. The functions at the end are plain arithmetic that picks
 * workgroup sizes within the device's limits.
 */
#include "nn/gpu/vulkan/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "nn/core/net.h"
#include "nn/core/options.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/gpu/vulkan/tensor.h"
#include "nn/gpu/vulkan/transfer.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

// vkGetPhysicalDeviceProperties2 is core from 1.1, and readProperties calls it by that name,
// without the KHR suffix.
constexpr uint32_t kApiVersion = VK_MAKE_VERSION(1, 1, 0);
// createRuntime compares the final vendorID with this, and a match sets imageMode to 0.
constexpr uint32_t kBufferModeVendor = 0x13B5;
// VkResult errors are negative, so cast to uint32_t they are huge and cannot be mistaken for this
// value.
constexpr uint32_t kDeviceFailed = 2;
// Shaders read no absent param; the zero buffer only gives the binding something to name.
constexpr uint64_t kZeroBytes = 256;

struct State {
  std::mutex mutex;  // over all of the runtime's life and its registry
  // Successful VulkanInit calls not yet matched by VulkanUninit.
  uint32_t references = 0;
  // Set early in createRuntime, so until that returns it may hold a partly built runtime.
  std::unique_ptr<VulkanRuntime> runtime;
  std::map<const QenN_Net*, uint32_t> registry;  // net -> context index
  // Nets look up their contexts while other nets acquire the runtime and add theirs: the list and
  // the registry grow, and may move, only under this lock, and are read under it.
  std::shared_mutex lookup;
};

State& state() {
  static State instance;
  return instance;
}

// Writes *version only on a match, so a miss leaves the caller's value as it was.
bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name,
                  uint32_t* version) {
  for (const VkExtensionProperties& extension : list) {
    if (std::strcmp(extension.extensionName, name) == 0) {
      *version = extension.specVersion;
      return true;
    }
  }
  return false;
}

VkResult VulkanCreateInstance(VulkanRuntime& runtime) {
  uint32_t count = 0;
  if (const VkResult r = vk().vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
      r != VK_SUCCESS) {
    return r;
  }
  std::vector<VkExtensionProperties> extensions(count);
  if (const VkResult r =
          vk().vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
      r != VK_SUCCESS) {
    return r;
  }
  std::vector<const char*> enabled;
  uint32_t version = 0;
  if (hasExtension(extensions, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME, &version)) {
    enabled.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
  }
  const VkApplicationInfo application = {
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pApplicationName = "kivo",
      .applicationVersion = VK_MAKE_VERSION(1, 0, 0),
      .pEngineName = "kivo_vulkan",
      .engineVersion = VK_MAKE_VERSION(1, 0, 0),
      .apiVersion = kApiVersion,
  };
  const VkInstanceCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pApplicationInfo = &application,
      .enabledExtensionCount = static_cast<uint32_t>(enabled.size()),
      .ppEnabledExtensionNames = enabled.data(),
  };
  const VkResult result = vk().vkCreateInstance(&info, nullptr, &runtime.instance);
  // Instance-level functions are resolved for a given instance, so this waits for a successful
  // create and must precede choosePhysicalDevice, which calls them.
  if (result == VK_SUCCESS) vulkan::fetchInstanceEntryPoints(runtime.instance);
  return result;
}

// A selector other than kVulkanAnyDevice is a VkPhysicalDeviceType: 2 picks the first discrete
// GPU. A type that no device has gives VK_NULL_HANDLE rather than some other device.
VkPhysicalDevice choosePhysicalDevice(VkInstance instance, int32_t selector) {
  uint32_t count = 0;
  if (vk().vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) {
    return VK_NULL_HANDLE;
  }
  std::vector<VkPhysicalDevice> devices(count);
  if (vk().vkEnumeratePhysicalDevices(instance, &count, devices.data()) < VK_SUCCESS) {
    return VK_NULL_HANDLE;
  }
  if (selector == kVulkanAnyDevice) return devices[0];
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties;
    vk().vkGetPhysicalDeviceProperties(device, &properties);
    if (static_cast<int32_t>(properties.deviceType) == selector) return device;
  }
  return VK_NULL_HANDLE;
}

// Takes the first family with the compute bit. With none it gives the last index, so 3 families
// give 2, and an empty list gives 0.
uint32_t computeFamily(VkPhysicalDevice device) {
  uint32_t count = 0;
  vk().vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vk().vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (uint32_t i = 0; i < count; ++i) {
    if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) return i;
  }
  return count != 0 ? count - 1 : 0;
}

void readProperties(VulkanRuntime& runtime) {
  VkPhysicalDeviceProperties properties;
  vk().vkGetPhysicalDeviceProperties(runtime.physicalDevice, &properties);
  runtime.apiVersion = properties.apiVersion;
  runtime.driverVersion = properties.driverVersion;
  runtime.vendorID = properties.vendorID;
  runtime.deviceID = properties.deviceID;
  std::memcpy(runtime.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE);
  const VkPhysicalDeviceLimits& limits = properties.limits;
  runtime.maxComputeWorkGroupInvocations = limits.maxComputeWorkGroupInvocations;
  std::copy_n(limits.maxComputeWorkGroupSize, 3, runtime.maxComputeWorkGroupSize);
  std::copy_n(limits.maxComputeWorkGroupCount, 3, runtime.maxComputeWorkGroupCount);
  runtime.timestampPeriod = limits.timestampPeriod;
  vk().vkGetPhysicalDeviceMemoryProperties(runtime.physicalDevice, &runtime.memory);

  // The driver fills this record by following pNext from chained, so it must be linked before the
  // query.
  VkPhysicalDeviceSubgroupProperties subgroup = {
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  VkPhysicalDeviceProperties2 chained = {.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
                                         .pNext = &subgroup};
  if (vk().vkGetPhysicalDeviceProperties2 != nullptr) {
    vk().vkGetPhysicalDeviceProperties2(runtime.physicalDevice, &chained);
    runtime.subgroupSize = subgroup.subgroupSize;
  }
  // Keeps 0 out of the limits; at 1 the size functions have no subgroup to grow towards.
  if (runtime.subgroupSize == 0) runtime.subgroupSize = 1;
}

// The optional extensions the device is created with, where it offers them: exactly these two
// names, in the order the device reports them, each with the version the device gives for it.
void chooseDeviceExtensions(VulkanRuntime& runtime) {
  uint32_t count = 0;
  // Failing to list extensions is not an error: the device is then created without the optional
  // ones.
  if (vk().vkEnumerateDeviceExtensionProperties(runtime.physicalDevice, nullptr, &count, nullptr) !=
      VK_SUCCESS) {
    return;
  }
  std::vector<VkExtensionProperties> extensions(count);
  // VK_INCOMPLETE is positive and passes this test; the records written are used, and the resize
  // below drops any that were not.
  if (vk().vkEnumerateDeviceExtensionProperties(runtime.physicalDevice, nullptr, &count,
                                                extensions.data()) < VK_SUCCESS) {
    return;
  }
  extensions.resize(count);
  const std::pair<const char*, uint32_t*> kWanted[] = {
      {VK_KHR_SHADER_FLOAT16_INT8_EXTENSION_NAME, &runtime.shaderFloat16Int8Version},
      {VK_KHR_8BIT_STORAGE_EXTENSION_NAME, &runtime.storage8BitVersion}};
  // Lets a test make an offered extension look absent. A skipped name leaves its version field
  // alone, and DeviceFeatures reads version 0 as not taken.
  const std::vector<std::string_view>& hidden = vulkanTestHooks().hiddenExtensions;
  for (const VkExtensionProperties& extension : extensions) {
    for (const auto& [name, version] : kWanted) {
      if (std::strcmp(extension.extensionName, name) != 0 || std::ranges::count(hidden, name) != 0)
        continue;
      *version = extension.specVersion;
      runtime.deviceExtensions.emplace_back(name);
    }
  }
}

// The features of the two extensions, as the device reports them, all to be enabled: the 8-bit
// storage record first, then the float16 and int8 one, each only where its extension is taken.
struct DeviceFeatures {
  VkPhysicalDevice8BitStorageFeaturesKHR storage8Bit = {
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES_KHR};
  VkPhysicalDeviceShaderFloat16Int8FeaturesKHR float16Int8 = {
      .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES_KHR};
  void* chain = nullptr;  // the first record, or null for none

  explicit DeviceFeatures(const VulkanRuntime& runtime) {
    // link is the slot for the next record's address. With both extensions chain leads to
    // storage8Bit and on to float16Int8; with only the second, chain points straight at
    // float16Int8.
    void** link = &chain;
    if (runtime.storage8BitVersion != 0) {
      *link = &storage8Bit;
      link = &storage8Bit.pNext;
    }
    if (runtime.shaderFloat16Int8Version != 0) *link = &float16Int8;
    // head serves only the query, which writes what the device supports into the chained records.
    // VulkanCreateDevice passes the same records on, so what is supported gets enabled. Without
    // the entry point they stay all false.
    VkPhysicalDeviceFeatures2 head = {.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                      .pNext = chain};
    if (chain != nullptr && vk().vkGetPhysicalDeviceFeatures2KHR != nullptr) {
      vk().vkGetPhysicalDeviceFeatures2KHR(runtime.physicalDevice, &head);
    }
  }
  // chain and pNext point at this object's own members, so a copy would still point into the
  // original.
  DeviceFeatures(const DeviceFeatures&) = delete;
  DeviceFeatures& operator=(const DeviceFeatures&) = delete;
};

// The order is fixed by what each step reads: the extension versions decide the feature chain, and
// the names, chain and queue family all go into the create info. Failures come back as
// kDeviceFailed, not as Vulkan's own result.
uint32_t VulkanCreateDevice(VulkanRuntime& runtime, int32_t selector) {
  runtime.physicalDevice = choosePhysicalDevice(runtime.instance, selector);
  if (runtime.physicalDevice == VK_NULL_HANDLE) return kDeviceFailed;
  readProperties(runtime);
  chooseDeviceExtensions(runtime);
  const DeviceFeatures features(runtime);
  std::vector<const char*> names;
  // These pointers borrow the strings in runtime.deviceExtensions, which must not change before
  // vkCreateDevice returns.
  for (const std::string& name : runtime.deviceExtensions) names.push_back(name.c_str());

  runtime.queueFamily = computeFamily(runtime.physicalDevice);
  const float priority = 1.0F;
  const VkDeviceQueueCreateInfo queue = {
      .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
      .queueFamilyIndex = runtime.queueFamily,
      .queueCount = 1,
      .pQueuePriorities = &priority,
  };
  const VkDeviceCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
      .pNext = features.chain,
      .queueCreateInfoCount = 1,
      .pQueueCreateInfos = &queue,
      .enabledExtensionCount = static_cast<uint32_t>(names.size()),
      .ppEnabledExtensionNames = names.data(),
  };
  if (vulkanTestHooks().seeDeviceInfo != nullptr) vulkanTestHooks().seeDeviceInfo(info);
  if (vk().vkCreateDevice(runtime.physicalDevice, &info, nullptr, &runtime.device) != VK_SUCCESS) {
    // tearDown tests device for null to decide whether device objects need destroying, so a failed
    // create must leave it null.
    runtime.device = VK_NULL_HANDLE;
    return kDeviceFailed;
  }
  vk().vkGetDeviceQueue(runtime.device, runtime.queueFamily, 0, &runtime.computeQueue);
  // Both names mean one queue, so work sent through either has to hold vulkanQueueMutex.
  runtime.transferQueue = runtime.computeQueue;
  return 0;
}

// Makes one module per embedded file in table order, so a file's position there is its index in
// shaderModules. Each is stored as soon as it exists, so tearDown can destroy those made before a
// failure.
VkResult VulkanCreateShaderModules(VulkanRuntime& runtime) {
  for (const EmbeddedFile& file : vulkanShaderFiles()) {
    // codeSize counts bytes; Vulkan requires a multiple of 4 and code aligned for uint32_t.
    const VkShaderModuleCreateInfo info = {
        .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
        .codeSize = file.bytes.size(),
        .pCode = reinterpret_cast<const uint32_t*>(file.bytes.data()),
    };
    VkShaderModule module = VK_NULL_HANDLE;
    if (const VkResult r = vk().vkCreateShaderModule(runtime.device, &info, nullptr, &module);
        r != VK_SUCCESS) {
      return r;
    }
    runtime.shaderModules.push_back(module);
  }
  return VK_SUCCESS;
}

// Nearest filtering returns texels unblended, and reads outside an image give zeros from the
// border instead of repeating the edge. Anisotropy is not enabled, so maxAnisotropy has no effect.
VkResult VulkanCreateSampler(VulkanRuntime& runtime) {
  const VkSamplerCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
      .magFilter = VK_FILTER_NEAREST,
      .minFilter = VK_FILTER_NEAREST,
      .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
      .addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      .addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      .addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      .maxAnisotropy = 1.0F,
      .borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
  };
  return vk().vkCreateSampler(runtime.device, &info, nullptr, &runtime.sampler);
}

// Null handles are skipped, so a half-built context is fine. Buffers are freed before the pool
// they came from. The fields are not cleared, so this may run only once per context.
void VulkanDestroyContext(VkDevice device, VulkanCommandContext& context) {
  if (context.queryPool != VK_NULL_HANDLE) {
    vk().vkDestroyQueryPool(device, context.queryPool, nullptr);
  }
  if (context.fence != VK_NULL_HANDLE) vk().vkDestroyFence(device, context.fence, nullptr);
  for (VkCommandBuffer buffer : {context.commandBufferA, context.commandBufferB}) {
    if (buffer != VK_NULL_HANDLE)
      vk().vkFreeCommandBuffers(device, context.commandPool, 1, &buffer);
  }
  if (context.commandPool != VK_NULL_HANDLE) {
    vk().vkDestroyCommandPool(device, context.commandPool, nullptr);
  }
}

// Returns at the first failure and leaves the objects made so far in context; VulkanInit then
// gives it to VulkanDestroyContext.
VkResult VulkanCreateContext(const VulkanRuntime& runtime, VulkanCommandContext& context) {
  // The hook fails one call and clears itself, so the next attempt goes through.
  if (vulkanTestHooks().failContext) {
    vulkanTestHooks().failContext = false;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  // The reset flag lets each command buffer be recorded again on its own, without resetting the
  // whole pool.
  const VkCommandPoolCreateInfo pool = {
      .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
      .flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT,
      .queueFamilyIndex = runtime.queueFamily,
  };
  if (const VkResult r =
          vk().vkCreateCommandPool(runtime.device, &pool, nullptr, &context.commandPool);
      r != VK_SUCCESS) {
    return r;
  }
  for (VkCommandBuffer* buffer : {&context.commandBufferA, &context.commandBufferB}) {
    const VkCommandBufferAllocateInfo info = {
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = context.commandPool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = 1,
    };
    if (const VkResult r = vk().vkAllocateCommandBuffers(runtime.device, &info, buffer);
        r != VK_SUCCESS) {
      return r;
    }
  }
  if (const VkResult r = VulkanCreateFence(runtime.device, &context.fence); r != VK_SUCCESS) {
    return r;
  }
  const VkQueryPoolCreateInfo queries = {
      .sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
      .queryType = VK_QUERY_TYPE_TIMESTAMP,
      .queryCount = context.queryCount,
  };
  return vk().vkCreateQueryPool(runtime.device, &queries, nullptr, &context.queryPool);
}

void VulkanDestroySampler(VkDevice device, VkSampler sampler) {
  if (sampler != VK_NULL_HANDLE) vk().vkDestroySampler(device, sampler, nullptr);
}

void VulkanDestroyShaderModules(VkDevice device, std::vector<VkShaderModule>& modules) {
  for (VkShaderModule module : modules) vk().vkDestroyShaderModule(device, module, nullptr);
  modules.clear();
}

void VulkanDestroyDevice(VkDevice device) {
  if (device != VK_NULL_HANDLE) vk().vkDestroyDevice(device, nullptr);
}

void VulkanDestroyInstance(VkInstance instance) {
  if (instance != VK_NULL_HANDLE) vk().vkDestroyInstance(instance, nullptr);
}

// Destroys what exists, in the reverse order of creation, and unloads the driver.
void tearDown(State& s) {
  // The caller holds s.mutex but not s.lookup, which is locked below and is not recursive. The
  // runtime is null if the library did not load, and has no device if instance or device creation
  // failed.
  if (VulkanRuntime* runtime = s.runtime.get()) {
    if (runtime->device != VK_NULL_HANDLE) {
      VulkanDestroyTensor(runtime->zeroTensor);
      VulkanDestroyTensor(runtime->zeroImage);
      VulkanDestroyTensor(runtime->zeroIntImage);
      VulkanDestroySampler(runtime->device, runtime->sampler);
      for (const auto& context : runtime->contexts) VulkanDestroyContext(runtime->device, *context);
      VulkanDestroyShaderModules(runtime->device, runtime->shaderModules);
      VulkanDestroyDevice(runtime->device);
    }
    VulkanDestroyInstance(runtime->instance);
  }
  // Lookups read the runtime and registry under the shared lock, so both are cleared under the
  // exclusive one. The library goes last because the destroy calls above run through vk().
  const std::unique_lock guard(s.lookup);
  s.runtime.reset();
  s.registry.clear();
  vulkan::VulkanUnloadLibrary();
}

// Returns 0, kVulkanNoLibrary, kDeviceFailed or a VkResult cast to unsigned, where -2 becomes
// 4294967294. It undoes nothing on failure; VulkanInit calls tearDown for that.
uint32_t createRuntime(State& s, const QenN_Net* net) {
  if (!vulkan::VulkanLoadLibrary()) return kVulkanNoLibrary;
  s.runtime = std::make_unique<VulkanRuntime>();
  VulkanRuntime& runtime = *s.runtime;
  if (const VkResult r = VulkanCreateInstance(runtime); r != VK_SUCCESS) {
    runtime.instance = VK_NULL_HANDLE;
    return static_cast<uint32_t>(r);
  }
  // Only the net that creates the runtime chooses the device; later nets share it whatever their
  // options say. A null net or option means any device.
  const QenN_OptionBlock* option = net != nullptr ? net->option.get() : nullptr;
  const int32_t selector =
      option != nullptr ? static_cast<int32_t>(option->head.deviceIndex) : kVulkanAnyDevice;
  if (const uint32_t r = VulkanCreateDevice(runtime, selector); r != 0) return r;
  const VulkanTestHooks& hooks = vulkanTestHooks();
  // The vendor override comes before the mode choice, so a test can steer imageMode through
  // vendorId too.
  if (hooks.vendorId != 0) runtime.vendorID = hooks.vendorId;
  if (runtime.vendorID == kBufferModeVendor || hooks.forceBufferMode) runtime.imageMode = 0;
  if (const VkResult r = VulkanCreateShaderModules(runtime); r != VK_SUCCESS) {
    return static_cast<uint32_t>(r);
  }
  if (const VkResult r = VulkanCreateSampler(runtime); r != VK_SUCCESS)
    return static_cast<uint32_t>(r);
  runtime.zeroTensor = VulkanCreateTensorFromHost(nullptr, 0, kZeroBytes);
  return runtime.zeroTensor != nullptr ? 0 : static_cast<uint32_t>(VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

}  // namespace

VulkanTestHooks& vulkanTestHooks() {
  static VulkanTestHooks hooks;
  return hooks;
}

// Each success adds one context and one reference, to be matched by one VulkanUninit. A failed
// call leaves the count as it was and, if it had also created the runtime, takes it down so that a
// later call starts afresh.
uint32_t VulkanInit(const QenN_Net* net) {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  const bool first = s.runtime == nullptr;
  if (first) {
    if (const uint32_t r = createRuntime(s, net); r != 0) {
      tearDown(s);
      return r;
    }
  }
  // Built before s.lookup is taken: no other thread can reach it yet, so lookups carry on during
  // the Vulkan calls.
  auto context = std::make_unique<VulkanCommandContext>();
  if (const VkResult r = VulkanCreateContext(*s.runtime, *context); r != VK_SUCCESS) {
    VulkanDestroyContext(s.runtime->device, *context);
    if (first) tearDown(s);
    return static_cast<uint32_t>(r);
  }
  {
    const std::unique_lock guard(s.lookup);
    s.runtime->contexts.push_back(std::move(context));
    // The size after push_back makes indices start at 1: the first context gets 1, the second 2.
    // try_emplace keeps a net's first index if it is initialised twice, though the second context
    // still joins the list.
    s.registry.try_emplace(net, static_cast<uint32_t>(s.runtime->contexts.size()));
  }
  ++s.references;
  return 0;
}

int VulkanUninit() {
  State& s = state();
  const std::lock_guard lock(s.mutex);
  // A surplus call stops here, since decrementing 0 would wrap to 4294967295.
  if (s.references == 0) return 0;
  // Contexts and registry entries stay until the last reference goes, so the indices held by other
  // nets do not shift.
  if (--s.references == 0) tearDown(s);
  return 0;
}

// Lookups share the lock and wait only while VulkanInit adds a context or tearDown clears the
// registry.
uint32_t VulkanGetContextIndex(const QenN_Net* net) {
  State& s = state();
  const std::shared_lock guard(s.lookup);
  const auto found = s.registry.find(net);
  return found != s.registry.end() ? found->second : kVulkanNoContext;
}

// Takes no lock. The caller must hold a reference from VulkanInit, since the pointer is null
// before the first and after the last.
VulkanRuntime& vulkanRuntime() { return *state().runtime; }
uint32_t VulkanIsImageMode() { return vulkanRuntime().imageMode == 1 ? 1 : 0; }
uint32_t VulkanGetMaxInvocations() { return vulkanRuntime().maxComputeWorkGroupInvocations; }
uint32_t VulkanGetVendorId() { return vulkanRuntime().vendorID; }

// Index 1 is contexts[0]; 0 or an index past the end gives null. The list holds pointers, so the
// result stays good after the lock is released and the list grows, until tearDown.
VulkanCommandContext* vulkanContext(uint32_t contextIndex) {
  const std::shared_lock guard(state().lookup);
  VulkanRuntime& runtime = vulkanRuntime();
  if (contextIndex == 0 || contextIndex > runtime.contexts.size()) return nullptr;
  return runtime.contexts[contextIndex - 1].get();
}

// Locks the mutex that VulkanInit holds throughout, so calling this from code run inside
// VulkanInit would deadlock.
uint32_t vulkanReferenceCount() {
  const std::lock_guard lock(state().mutex);
  return state().references;
}

bool vulkanRuntimeExists() {
  const std::lock_guard lock(state().mutex);
  return state().runtime != nullptr;
}

// Vulkan leaves it to the caller to keep uses of one queue from overlapping.
std::mutex& vulkanQueueMutex() {
  static std::mutex mutex;
  return mutex;
}

// Blocks without a timeout until the work is done. The fence is reset first because a submit needs
// it unsignalled; one left signalled would end the wait at once.
bool VulkanSubmitAndWaitQueue(VkCommandBuffer commandBuffer, VkFence fence) {
  VulkanRuntime& runtime = vulkanRuntime();
  if (VulkanResetFence(runtime.device, 1, &fence) != VK_SUCCESS) return false;
  const VkSubmitInfo submit = {
      .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
      .commandBufferCount = 1,
      .pCommandBuffers = &commandBuffer,
  };
  {
    // Held for the submit alone, so other threads can submit while this one waits.
    const std::lock_guard lock(vulkanQueueMutex());
    if (vk().vkQueueSubmit(runtime.computeQueue, 1, &submit, fence) != VK_SUCCESS) return false;
  }
  return vk().vkWaitForFences(runtime.device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
}

// Bit i of allowed permits type i, which must also have every bit of flags. With allowed 6, binary
// 110, types 1 and 2 are tried and the lower match wins; UINT32_MAX means none fits.
uint32_t vulkanMemoryType(uint32_t allowed, VkMemoryPropertyFlags flags) {
  const VkPhysicalDeviceMemoryProperties& memory = vulkanRuntime().memory;
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
    if ((allowed & (1U << i)) != 0 && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
      return i;
    }
  }
  return UINT32_MAX;
}

VulkanLimits vulkanLimits() {
  const VulkanRuntime& runtime = vulkanRuntime();
  return {runtime.maxComputeWorkGroupInvocations,
          {runtime.maxComputeWorkGroupSize[0], runtime.maxComputeWorkGroupSize[1],
           runtime.maxComputeWorkGroupSize[2]},
          {runtime.maxComputeWorkGroupCount[0], runtime.maxComputeWorkGroupCount[1],
           runtime.maxComputeWorkGroupCount[2]},
          runtime.subgroupSize};
}

// With 128 invocations, subgroup 64 and sizes up to 128, a request of 16 x 16 x 1 is over budget.
// s is 11, so x and y halve to 8 x 8, 4 x 4 and 2 x 2, and then y doubles until the product is 64,
// giving 2 x 32 x 1.
VulkanSize VulkanLimitLocalSize(VulkanSize request, const VulkanLimits& limits) {
  VulkanSize size = {std::max(1U, std::min(request.x, limits.maxSize.x)),
                     std::max(1U, std::min(request.y, limits.maxSize.y)),
                     std::max(1U, std::min(request.z, limits.maxSize.z))};
  const uint32_t budget = limits.invocations;
  // Multiplied in 64 bits, since the product may pass 32. A request that fits is returned here
  // even when it is smaller than a subgroup.
  if (uint64_t{size.x} * size.y * size.z <= budget) return size;
  // More z than the budget allows on its own: z gives way too, so that 1 x 1 x z fits.
  size.z = std::min(size.z, budget);
  const auto s =
      std::max<uint32_t>(1, static_cast<uint32_t>(std::sqrt(static_cast<double>(budget / size.z))));
  // Once x * y is below s, the square root of the budget left per z, x * y * z fits the budget.
  // Each side stops at 1, and the second test ends the loop when both are there.
  while (size.x * size.y >= s && (size.x > 1 || size.y > 1)) {
    size.x = std::max(1U, size.x / 2);
    size.y = std::max(1U, size.y / 2);
  }
  // Only y grows, and only while the doubled product stays within the budget and y within its own
  // limit.
  while (size.x * size.y * size.z < limits.subgroup && 2 * size.x * size.y * size.z <= budget &&
         2 * size.y <= limits.maxSize.y) {
    size.y *= 2;
  }
  return size;
}

namespace {

// Gives the smallest power of two not below value: 5 gives 8, 8 stays 8, and 0 gives 1. Stopping
// at 2^31 keeps power from wrapping to 0 and looping forever.
uint32_t powerOfTwoAbove(uint32_t value) {
  uint32_t power = 1;
  while (power < value && power < (1U << 31)) power *= 2;
  return power;
}

// Division rounded up, so 10 items in groups of 4 need 3 groups; local must not be 0.
uint32_t groupsOf(uint32_t global, uint32_t local) { return (global + local - 1) / local; }

}  // namespace

// Picks a local size from the global one, then rounds global up in place to whole groups. With
// ample limits and subgroup 16, 100 x 60 x 3 has powers 128, 64 and 4, which give local 8 x 4 x 2
// and global 104 x 60 x 4.
VulkanSize VulkanChooseLocalSize(VulkanSize& global, const VulkanLimits& limits) {
  const uint32_t budget = std::min(limits.invocations, 1024U);
  const uint32_t pz = powerOfTwoAbove(global.z);
  const uint32_t py = powerOfTwoAbove(global.y);
  const uint32_t px = powerOfTwoAbove(global.x);
  VulkanSize local;
  // Powers 1 and 2 give 1, 4 gives 2, and 8 or more gives 4.
  local.z = std::max(1U, std::min(pz < 7 ? (pz + 1) / 2 : 4U, limits.maxSize.z));
  // Powers up to 16 give 1, then 32, 64 and 128 give 2, 4 and 8, and 256 or more gives 16. x
  // follows the same steps but is also held to the budget that z and y leave.
  local.y = std::max(1U, std::min(py < 241 ? (py + 15) / 16 : 16U, limits.maxSize.y));
  local.x = std::max(1U, std::min({px < 241 ? (px + 15) / 16 : 16U, budget / local.z / local.y,
                                   limits.maxSize.x}));
  // Small work is widened to fill a subgroup: 10 x 10 x 1 starts at 1 x 1 x 1 and, for subgroup
  // 16, ends at 1 x 16 x 1.
  while (local.x * local.y * local.z < limits.subgroup &&
         2 * local.x * local.y * local.z <= budget && 2 * local.y <= limits.maxSize.y) {
    local.y *= 2;
  }
  // Larger groups mean fewer of them: with a limit of 65535, a global x of 2000000 needs 125000
  // groups of 16 but 62500 of 32. It stops early when the budget or maxSize.x is reached.
  while (groupsOf(global.x, local.x) > limits.maxCount.x &&
         2 * local.x * local.y * local.z <= budget && 2 * local.x <= limits.maxSize.x) {
    local.x *= 2;
  }
  global = {groupsOf(global.x, local.x) * local.x, groupsOf(global.y, local.y) * local.y,
            groupsOf(global.z, local.z) * local.z};
  return local;
}

}  // namespace zephyl::nn

/*
 * Keeps the process's one connection to the OpenCL driver and the programs built on it. Callers
 * take references: the first sets up library, device, context and queue, and the last tears them
 * down, under the same mutex that getProgram() holds. A program is asked for by its table name
 * plus a memory suffix, and comes from the binary registry, else from a binary kept from an
 * earlier build, else from source. The kept binaries outlive a teardown, so a later setup can load
 * them instead of compiling.
 */
#include "nn/gpu/opencl/runtime.h"

#include <utility>

#include "nn/core/result.h"
#include "nn/gpu/opencl/binary_registry.h"
#include "nn/gpu/opencl/program_source.h"
#include "platform/system_properties.h"
#include "platform/unload.h"

namespace zephyl::nn {
namespace {

// Run at full clock, but let the camera's preview go first.
constexpr cl_context_properties kPerfHintQcom = 0x40C2;
constexpr cl_context_properties kPerfHintHighQcom = 0x40C3;
constexpr cl_context_properties kPriorityHintQcom = 0x40C9;
constexpr cl_context_properties kPriorityHintLowQcom = 0x40CC;
constexpr cl_queue_properties kQueuePriority = 0x1096;
constexpr cl_queue_properties kQueuePriorityLow = 4;

// Reads a text of unknown length through `query(size, text, sizeOut)`.
template <typename Query>
std::optional<std::string> queryText(Query query) {
  size_t size = 0;
  if (query(0, nullptr, &size) != CL_SUCCESS) return std::nullopt;
  // The spare zero byte ends the text even if the driver writes none. The string returned is cut
  // at the first zero, so a terminator that the driver counts does not become part of it. A length
  // of 0 gives an empty text, not nullopt.
  std::vector<char> text(size + 1, '\0');
  if (size > 0 && query(size, text.data(), nullptr) != CL_SUCCESS) return std::nullopt;
  return text.data();
}

// The driver's verdict on a kernel file, which is all that a developer has to go by.
void printBuildLog(cl_program program, cl_device_id device, const std::string& key) {
  const auto log = queryText([&](size_t size, void* text, size_t* sizeOut) {
    return ocl::clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text, sizeOut);
  });
  QENN_ERROR("OpenCL program %s failed to build:\n%s", key.c_str(), log.value_or("").c_str());
}

// Meant for a program with one device, as all programs here are: it passes one size and one
// address where OpenCL fills an array of each. An empty result means only that there is no binary
// to keep.
std::vector<unsigned char> binaryOf(cl_program program) {
  size_t size = 0;
  if (ocl::clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) !=
      CL_SUCCESS) {
    return {};
  }
  std::vector<unsigned char> binary(size);
  unsigned char* address = binary.data();
  if (size == 0 || ocl::clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof address, &address,
                                         nullptr) != CL_SUCCESS) {
    return {};
  }
  return binary;
}

OclRuntime* madeRuntime = nullptr;

// Nothing is held on the device once the last reference is given back. With a reference still
// held the process is ending, and the driver may be gone already: then the runtime stays.
[[gnu::destructor(platform::kAfterStaticObjects)]] void releaseRuntime() {
  OclRuntime::releaseIfIdle(std::exchange(madeRuntime, nullptr));
}

}  // namespace

OclRuntime& OclRuntime::instance() {
  // Not destroyed with the static objects: a caller's static objects may still release their nets
  // at exit.
  static OclRuntime& runtime = *(madeRuntime = new OclRuntime);
  return runtime;
}

void OclRuntime::releaseIfIdle(OclRuntime* runtime) {
  if (runtime && runtime->references_ == 0) delete runtime;
}

bool OclRuntime::init() {
  const std::lock_guard lock(mutex_);
  ++references_;
  // queue_ marks a finished setup, since the queue is the last step that can fail. With it set, a
  // further caller only adds a reference. After a failure tearDown() clears what was made, so the
  // next call starts afresh.
  if (queue_ != nullptr || setUp()) return true;
  tearDown();
  return false;
}

bool OclRuntime::uninit() {
  const std::lock_guard lock(mutex_);
  if (references_ > 0 && --references_ == 0) tearDown();
  return true;
}

// The mode in use stays as it is: detectVendor() reads the forced one, so it counts from the next
// setup on. nullopt gives the choice back to the vendor's rule.
void OclRuntime::forceMemoryMode(std::optional<OclMemoryMode> mode) {
  const std::lock_guard lock(mutex_);
  forcedMode_ = mode;
}

bool OclRuntime::setUp() {
  // Each step needs the ones before it, and && stops at the first failure: the platform lists the
  // devices, and the device's vendor and extensions decide how context and queue are made.
  if (!(OclLoadLibrary() && selectPlatform(0) && selectDevice(0) && detectVendor() &&
        createContext() && createQueue())) {
    return false;
  }
  makeGpuTag();
  return true;
}

bool OclRuntime::selectPlatform(cl_uint index) {
  cl_uint count = 0;
  if (ocl::clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count <= index) return false;
  std::vector<cl_platform_id> platforms(count);
  if (ocl::clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return false;
  platform_ = platforms[index];
  return true;
}

bool OclRuntime::selectDevice(cl_uint index) {
  cl_device_type type = CL_DEVICE_TYPE_GPU;
  cl_uint count = 0;
  // A GPU is preferred. Finding none is no failure yet: the search widens to all device types.
  // type keeps the kind that was found, so that the listing below matches the count.
  const cl_int status = ocl::clGetDeviceIDs(platform_, type, 0, nullptr, &count);
  if (status != CL_SUCCESS && status != CL_DEVICE_NOT_FOUND) return false;
  if (count == 0) {
    type = CL_DEVICE_TYPE_ALL;
    if (ocl::clGetDeviceIDs(platform_, type, 0, nullptr, &count) != CL_SUCCESS) return false;
  }
  if (count <= index) return false;
  std::vector<cl_device_id> devices(count);
  if (ocl::clGetDeviceIDs(platform_, type, count, devices.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  device_ = devices[index];
  return true;
}

bool OclRuntime::detectVendor() {
  extensions_ = deviceText(CL_DEVICE_EXTENSIONS).value_or("");
  driverVersion_ = deviceText(CL_DRIVER_VERSION).value_or("");
  const std::optional<std::string> vendorText = deviceText(CL_DEVICE_VENDOR);
  if (!vendorText) return false;
  cl_device_type type = 0;
  ocl::clGetDeviceInfo(device_, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
  isProcessor_ = (type & CL_DEVICE_TYPE_CPU) != 0;
  vendor_ = oclVendorOf(*vendorText);
  memoryMode_ = forcedMode_.value_or(oclMemoryModeOf(vendor_, isProcessor_));
  return true;
}

bool OclRuntime::createContext() {
  // Pairs of key and value, closed by a 0. The keys are Qualcomm's own, so other vendors get no
  // list.
  constexpr cl_context_properties kHints[] = {kPerfHintQcom, kPerfHintHighQcom, kPriorityHintQcom,
                                              kPriorityHintLowQcom, 0};
  cl_int status = CL_INVALID_VALUE;
  context_ = ocl::clCreateContext(vendor_ == OclVendor::kQualcomm ? kHints : nullptr, 1, &device_,
                                  nullptr, nullptr, &status);
  return status == CL_SUCCESS;
}

bool OclRuntime::createQueue() {
  cl_int status = CL_INVALID_VALUE;
  // An Imagination device gets the plain queue even if it lists the extension.
  if (vendor_ != OclVendor::kImagination && hasExtension("cl_khr_priority_hints")) {
    constexpr cl_queue_properties kLowPriority[] = {kQueuePriority, kQueuePriorityLow, 0};
    queue_ = ocl::clCreateCommandQueueWithProperties(context_, device_, kLowPriority, &status);
  } else {
    queue_ = ocl::clCreateCommandQueue(context_, device_, 0, &status);
  }
  return status == CL_SUCCESS;
}

void OclRuntime::makeGpuTag() {
  gpuTag_ = oclGpuTagOf(vendor_, {.name = deviceText(CL_DEVICE_NAME).value_or(""),
                                  .version = deviceText(CL_DEVICE_VERSION).value_or(""),
                                  .driverVersion = driverVersion_,
                                  .productDevice = platform::systemProperty("ro.product.device")});
  // Part of the registry key and of the key for kept binaries, which ties both to this GPU tag.
  programSuffix_ = "_arm64" + gpuTag_;
}

// Goes backwards from the programs to the library, because the release calls need the driver
// loaded. It also runs after a failed setup, when some handles are still null. Pointers handed out
// by getProgram() end here. builtBinaries_ is left as it is.
void OclRuntime::tearDown() {
  for (const auto& [key, entry] : programs_) ocl::clReleaseProgram(entry.program);
  programs_.clear();
  if (queue_ != nullptr) {
    ocl::clFinish(queue_);
    ocl::clReleaseCommandQueue(std::exchange(queue_, nullptr));
  }
  if (context_ != nullptr) ocl::clReleaseContext(std::exchange(context_, nullptr));
  device_ = nullptr;
  extensions_.clear();
  driverVersion_.clear();
  platform_ = nullptr;
  OclUnloadLibrary();
  gpuTag_.clear();
  programSuffix_.clear();
}

std::optional<std::string> OclRuntime::deviceText(cl_device_info what) const {
  return queryText([&](size_t size, void* text, size_t* sizeOut) {
    return ocl::clGetDeviceInfo(device_, what, size, text, sizeOut);
  });
}

bool OclRuntime::hasExtension(const char* name) const {
  return extensions_.find(name) != std::string::npos;
}

std::string OclRuntime::memorySuffix(bool half) const {
  return std::string(imageMode() ? "_image" : "_buffer") + (half ? "_half" : "");
}

// The lock is held during the build, so threads that ask for the same key at once compile it one
// time and share the entry. A failure is not stored, and the next request tries again. The result
// points into programs_ and lasts until the final reference is released.
const OclProgramEntry* OclRuntime::getProgram(const std::string& key) {
  const std::lock_guard lock(mutex_);
  if (const auto cached = programs_.find(key); cached != programs_.end()) return &cached->second;
  if (context_ == nullptr) return nullptr;
  std::optional<OclProgramEntry> entry = buildProgram(key);
  return entry ? &programs_.emplace(key, std::move(*entry)).first->second : nullptr;
}

std::optional<OclProgramEntry> OclRuntime::buildProgram(const std::string& key) const {
  const std::shared_ptr<const StringPack> pack = findOclBinary(key + programSuffix_);
  // Source is tried only when the registry has no pack for the key. A pack that is empty, or that
  // the driver rejects, ends in nullopt.
  if (pack == nullptr) return buildFromSource(key);
  if (pack->data == nullptr || pack->attributes.empty()) return std::nullopt;

  const uint8_t* data = pack->data;
  cl_program program =
      ocl::clCreateProgramWithBinary(context_, 1, &device_, &pack->size, &data, nullptr, nullptr);
  if (program == nullptr) return std::nullopt;
  if (ocl::clBuildProgram(program, 1, &device_, nullptr, nullptr, nullptr) != CL_SUCCESS) {
    ocl::clReleaseProgram(program);
    return std::nullopt;
  }
  // The tiles come from the pack and not from the table, so a tile edited in kPrograms reaches
  // only programs that are built from source.
  return OclProgramEntry{program, pack->attributes};
}

std::optional<OclProgramEntry> OclRuntime::buildFromSource(const std::string& key) const {
  // Splits the key into name and suffix. In image mode relu_image_half gives relu with half set,
  // and relu_image gives relu without it. In buffer mode both are refused, as the suffix has to
  // fit the mode in use.
  const bool half = key.ends_with(memorySuffix(true));
  const std::string suffix = memorySuffix(half);
  if (!key.ends_with(suffix)) return std::nullopt;
  const OclProgramInfo* info = findOclProgram(key.substr(0, key.size() - suffix.size()));
  if (info == nullptr || info->file.empty()) return std::nullopt;

  const std::string options = buildOptions(half);
  // Whatever changes the compiled result has to be in this key, because kept binaries are still
  // there after a new setup, which may use another memory mode and so other options.
  const std::string builtKey = key + '\n' + options + '\n' + programSuffix_ + '\n' +
                               deviceText(CL_DEVICE_NAME).value_or("") + '\n' + driverVersion_;
  if (const auto built = builtBinaries_.find(builtKey); built != builtBinaries_.end()) {
    // A failure forgets the binary; the next request compiles the source.
    std::optional<OclProgramEntry> entry = loadBuilt(built->second, options, key);
    if (entry) {
      // loadBuilt() sees only the binary and leaves the tiles empty, so they are filled in from
      // the table.
      entry->attributes = info->attributes();
    } else {
      builtBinaries_.erase(built);
    }
    return entry;
  }

  const std::string source = oclProgramSource(*info);
  const char* text = source.c_str();
  cl_program program = ocl::clCreateProgramWithSource(context_, 1, &text, nullptr, nullptr);
  if (program == nullptr) return std::nullopt;
  if (ocl::clBuildProgram(program, 1, &device_, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    printBuildLog(program, device_, key);
    ocl::clReleaseProgram(program);
    return std::nullopt;
  }
  // A driver that gives no binary costs only a new compilation after the next setup; the program
  // itself is still returned.
  if (std::vector<unsigned char> binary = binaryOf(program); !binary.empty()) {
    builtBinaries_.emplace(builtKey, std::move(binary));
  }
  return OclProgramEntry{program, info->attributes()};
}

std::optional<OclProgramEntry> OclRuntime::loadBuilt(const std::vector<unsigned char>& binary,
                                                     const std::string& options,
                                                     const std::string& key) const {
  const unsigned char* data = binary.data();
  const size_t size = binary.size();
  cl_program program =
      ocl::clCreateProgramWithBinary(context_, 1, &device_, &size, &data, nullptr, nullptr);
  if (program == nullptr) return std::nullopt;
  if (ocl::clBuildProgram(program, 1, &device_, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    printBuildLog(program, device_, key);
    ocl::clReleaseProgram(program);
    return std::nullopt;
  }
  return OclProgramEntry{program, {}};
}

std::string OclRuntime::buildOptions(bool half) const {
  // A processor's vendor says nothing about its OpenCL compiler, and all of them fuse.
  const OclVendor vendor = isProcessor_ ? OclVendor::kUnknown : vendor_;
  const bool fused = isProcessor_ || vendor == OclVendor::kAmd || vendor == OclVendor::kSamsung;

  std::string options = "-cl-mad-enable -cl-fast-relaxed-math -cl-unsafe-math-optimizations";
  if (vendor == OclVendor::kQualcomm) options += " -DWORK_GROUP_SIZE_HINT_ENABLE";
  if (vendor == OclVendor::kArm) options += " -cl-arm-non-uniform-work-group-size";
  options += fused ? " -DMAD=fma" : " -DMAD=mad";
  // USE_HALF needs both the extension and a device outside the fused group. A Samsung GPU that
  // lists cl_khr_fp16 thus gets USE_HALF_IO, along with MAD=fma.
  if (half) options += !fused && hasExtension("cl_khr_fp16") ? " -DUSE_HALF" : " -DUSE_HALF_IO";
  options += imageMode() ? " -DIMAGE_MODE=1" : " -DIMAGE_MODE=0";
  options += isProcessor_ ? " -DON_PROCESSOR=1" : " -DON_PROCESSOR=0";
  return options;
}

int OclRuntimeAcquire() { return OclRuntime::instance().init() ? 0 : -1; }

// uninit() returns true in every case, so this gives 1 each time, while 0 is the success value of
// the calls around it.
int OclRuntimeRelease() { return OclRuntime::instance().uninit() ? 1 : 0; }

// Waits until all queued work is done, whereas OclFlush() only sends it to the device and returns.
int OclFinish() { return ocl::clFinish(OclRuntime::instance().queue()) == CL_SUCCESS ? 0 : -1; }

int OclFlush() { return ocl::clFlush(OclRuntime::instance().queue()) == CL_SUCCESS ? 0 : -1; }

bool OclIsBufferMode() { return !OclRuntime::instance().imageMode(); }

}  // namespace zephyl::nn

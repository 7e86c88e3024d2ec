/*
 * Checks the OpenCL backend from loading the driver to launching kernels, with selected driver
 * calls hooked to stage faults, vendors and timings. The tests share one runtime, which stays set
 * up while its count of acquires is above zero. Scoped objects hold that runtime or a hook until
 * their block ends, so the nesting of blocks decides when each goes away. The life-cycle tests
 * need a count of zero at the start, so an acquire left unreleased by one test breaks later ones.
 * Program tests follow a key to its cached entry, kernel tests a slot from creation to enqueue and
 * tuning.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <bit>
#include <climits>
#include <cstring>
#include <thread>

#include "nn/gpu/disguised_device.h"
#include "nn/gpu/opencl/binary_registry.h"
#include "nn/gpu/opencl/entry_points.h"
#include "nn/gpu/opencl/kernel.h"
#include "nn/gpu/opencl/kivo_ocl.h"
#include "nn/support/opencl_fixture.h"
#include "support/environment.h"
#include "support/opencl_faults.h"

namespace zephyl::nn::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

OclRuntime& runtime() { return OclRuntime::instance(); }

TEST(Runtime, LivesFromTheFirstAcquireToTheLastRelease) {
  // The second pass starts from whatever the first teardown left, so state that survives a
  // release, or a set-up that works just once per process, fails here.
  for (int life = 0; life < 2; ++life) {
    EXPECT_EQ(Kivo_Ocl_Uninit(), Result::kOk);  // nothing is held, so this must not count
    EXPECT_EQ(Kivo_Ocl_GetContext(), nullptr);
    ASSERT_EQ(Kivo_Ocl_Init(), Result::kOk);
    const cl_command_queue queue = Kivo_Ocl_GetQueue();
    ASSERT_EQ(Kivo_Ocl_Init(), Result::kOk);
    EXPECT_EQ(Kivo_Ocl_Uninit(), Result::kOk);
    // Two acquires and one release leave one holder, so the queue must still be the very same one,
    // not a rebuilt one.
    EXPECT_EQ(Kivo_Ocl_GetQueue(), queue);
    // The bitwise OR is zero only if both calls returned 0, so one check covers both.
    EXPECT_EQ(OclFlush() | OclFinish(), 0);
    EXPECT_EQ(Kivo_Ocl_Uninit(), Result::kOk);
    EXPECT_EQ(Kivo_Ocl_GetPlatform(), nullptr);
    EXPECT_EQ(Kivo_Ocl_GetDevice(), nullptr);
    EXPECT_EQ(OclFinish(), -1);
  }
}

// Shows that an acquire counts even when it fails, so a caller must pair every acquire with a
// release whatever the result was.
template <class Fault>
void expectFailedAcquiresToCount() {
  {
    // The fault lives only in this block. Its end lifts the fault, and the acquire after it has to
    // set up the runtime although two failed ones are already counted.
    const Fault fault;
    EXPECT_EQ(Kivo_Ocl_Init(), Result::kOpenClFailed);
    EXPECT_EQ(Kivo_Ocl_Init(), Result::kOpenClFailed);
    EXPECT_EQ(Kivo_Ocl_GetContext(), nullptr);
  }
  EXPECT_EQ(Kivo_Ocl_Init(), Result::kOk);
  // Two failed acquires and one good one make three. The queue must be there before each of the
  // three releases and gone after the last, which also leaves the count at zero for the next
  // fault.
  for (int held = 3; held > 0; --held) {
    EXPECT_NE(Kivo_Ocl_GetQueue(), nullptr);
    OclRuntimeRelease();
  }
  EXPECT_EQ(Kivo_Ocl_GetQueue(), nullptr);
}

// Each fault stops the set-up at a different step, from the missing library to the command queue,
// so a half-finished set-up is torn down and retried from each of these points.
TEST(Runtime, AFailedAcquireIsNotFollowedByAFalseSuccess) {
  expectFailedAcquiresToCount<zephyl::test::ScopedMissingOpenCl>();
  expectFailedAcquiresToCount<ScopedOpenClFailure<&Cl::clGetPlatformIDs>>();
  expectFailedAcquiresToCount<ScopedOpenClFailure<&Cl::clGetDeviceIDs>>();
  expectFailedAcquiresToCount<ScopedOpenClFailure<&Cl::clGetDeviceInfo>>();
  expectFailedAcquiresToCount<ScopedOpenClFailure<&Cl::clCreateContext>>();
  expectFailedAcquiresToCount<ScopedOpenClFailure<&Cl::clCreateCommandQueue>>();
}

bool isLoaded(const char* library) {
  // RTLD_NOLOAD gives a handle only if the library is already resident, but that handle still adds
  // a reference. Without the dlclose the probe itself would keep the library loaded and spoil
  // later checks.
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Where Android's gateway to the vendor's libraries is there, it is the only way to the driver: a
// gateway that cannot unload what it loads, or that finds no driver, fails the load and is closed.
TEST(Runtime, TheDriverIsReachedThroughTheSupportLibraryAlone) {
  ASSERT_EQ(Kivo_Ocl_GetContext(), nullptr);  // no runtime holds the driver
  for (const char* support : {SUPPORT_WITHOUT_UNLOAD, SUPPORT_LIBRARY}) {
    SCOPED_TRACE(support);
    // The first gateway fails for want of an unload function, the second because absent.so cannot
    // be found. The versioned name is a usual one for a real driver, so a loader that went past
    // the gateway could succeed and be caught here.
    const zephyl::test::ScopedOpenClLibraries names(
        {.support = support, .driver = "absent.so", .versionedDriver = "libOpenCL.so.1"});
    EXPECT_FALSE(OclLoadLibrary());
    EXPECT_EQ(OclEntryTable::entryPoints(), nullptr);
    EXPECT_FALSE(isLoaded(support));
  }
  // The checks above need no driver, but those below do, so a machine without OpenCL stops here.
  if (!zephyl::test::hasOpenCl()) return;
  const zephyl::test::ScopedOpenClLibraries names(
      {.support = SUPPORT_WITHOUT_UNLOAD, .driver = "libOpenCL.so.1"});
  EXPECT_FALSE(OclLoadLibrary());
  EXPECT_FALSE(isLoaded(SUPPORT_WITHOUT_UNLOAD));
  {
    const zephyl::test::ScopedOpenClLibraries whole(
        {.support = SUPPORT_LIBRARY, .driver = "libOpenCL.so.1"});
    ASSERT_TRUE(OclLoadLibrary());
    // Loading again succeeds but is not counted: the single unload below empties the entry table
    // and closes the gateway, unlike the runtime's acquires, which need one release each.
    EXPECT_TRUE(OclLoadLibrary());
    cl_uint platforms = 0;
    EXPECT_EQ(ocl::clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    EXPECT_GT(platforms, 0U);
    EXPECT_TRUE(OclUnloadLibrary());
    EXPECT_EQ(OclEntryTable::entryPoints(), nullptr);
    EXPECT_FALSE(isLoaded(SUPPORT_LIBRARY));
  }
  EXPECT_EQ(ocl::clGetPlatformIDs(0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_TRUE(OclUnloadLibrary());
}

// The options that a program's source would be built with. The build is refused, so nothing is
// compiled.
std::string buildOptionsOf(const std::string& key) {
  std::string options;
  // The hook never calls the driver. It copies the options and reports a failed build, so
  // getProgram has to return null. A key that was already built would come from the cache without
  // reaching the hook, so callers must pass one that is not built yet.
  const ScopedOpenClHook<&Cl::clBuildProgram> build(
      [&](auto, auto, auto, auto, const char* given, auto...) {
        // The API allows a null options pointer, and a std::string must not be made from null.
        options = given != nullptr ? given : "";
        return CL_BUILD_PROGRAM_FAILURE;
      });
  // A failed build prints to stdout, so the output is captured and dropped to keep it out of the
  // test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(runtime().getProgram(key), nullptr);
  testing::internal::GetCapturedStdout();
  return options;
}

TEST(Runtime, PhonesGetTheirHintsAndAProcessorBuffers) {
  {
    const DisguisedDevice adreno("QUALCOMM", "Adreno(TM) 650", "cl_khr_priority_hints cl_khr_fp16");
    EXPECT_THAT(adreno.contextHints, ElementsAre(0x40C2, 0x40C3, 0x40C9, 0x40CC));
    EXPECT_THAT(adreno.queueHints, ElementsAre(0x1096, 4));
    // The device reports 650 but the suffix says 640, so the suffix selects a set of programs and
    // does not simply echo the device's name.
    EXPECT_EQ(runtime().programSuffix(), "_arm64_qc_adreno_640");
    EXPECT_FALSE(OclIsBufferMode());
    // The spaces inside the pattern matter: without the last one, -DUSE_HALF would also match the
    // start of -DUSE_HALF_IO.
    EXPECT_THAT(buildOptionsOf("relu_image_half"),
                AllOf(HasSubstr(" -DWORK_GROUP_SIZE_HINT_ENABLE -DMAD=mad -DUSE_HALF "),
                      Not(HasSubstr("USE_HALF_IO"))));
  }
  EXPECT_EQ(runtime().gpuTag(), "");  // nothing of the device outlives the last release
  EXPECT_EQ(runtime().programSuffix(), "");
  {
    // This device reports the priority extension too, yet gets no hints, so the extension alone
    // does not bring them.
    const DisguisedDevice rogue("Imagination", "", "cl_khr_priority_hints");
    EXPECT_THAT(rogue.contextHints, IsEmpty());
    EXPECT_THAT(rogue.queueHints, IsEmpty());
  }
  // No disguise is in force here, so the runtime sets up on the machine's own device, which is
  // expected to be a processor.
  ASSERT_EQ(OclRuntimeAcquire(), 0);
  EXPECT_TRUE(OclIsBufferMode());
  OclRuntimeRelease();
}

// A device that is no GPU is found among all types, and a processor keeps its tensors in buffers
// whichever vendor it names.
TEST(Runtime, ADeviceOfAnotherTypeIsFoundAndAProcessorGetsBuffers) {
  std::vector<cl_device_type> asked;
  const ScopedOpenClHook<&Cl::clGetDeviceIDs> types(
      [&](auto driver, auto platform, cl_device_type type, auto... rest) {
        asked.push_back(type);
        // Any request for a specific type finds nothing, which forces the search on to all types;
        // only that request reaches the driver.
        return type == CL_DEVICE_TYPE_ALL ? driver(platform, type, rest...) : CL_DEVICE_NOT_FOUND;
      });
  const ScopedOpenClHook<&Cl::clGetDeviceInfo> vendor(
      [](auto driver, auto device, auto what, size_t size, void* value, size_t* sizeOut) {
        constexpr char kVendor[] = "Intel(R) Corporation";
        if (what != CL_DEVICE_VENDOR) return driver(device, what, size, value, sizeOut);
        // The query may ask for the value, for its size or for both, so each pointer is tested on
        // its own. The size reported includes the terminating zero, as the API requires for
        // strings.
        if (value != nullptr) std::strncpy(static_cast<char*>(value), kVendor, size);
        if (sizeOut != nullptr) *sizeOut = sizeof(kVendor);
        return CL_SUCCESS;
      });
  EXPECT_EQ(OclRuntimeAcquire(), 0);
  // Read while the runtime is held, because the last release forgets what was learned about the
  // device.
  const OclVendor found = runtime().vendor();
  const bool buffers = OclIsBufferMode();
  OclRuntimeRelease();
  EXPECT_EQ(found, OclVendor::kIntel);
  EXPECT_TRUE(buffers);
  // The order is the rule under test: a GPU is asked for first, and all types only after that
  // request found none.
  EXPECT_THAT(asked,
              ElementsAre(cl_device_type{CL_DEVICE_TYPE_GPU}, cl_device_type{CL_DEVICE_TYPE_ALL},
                          cl_device_type{CL_DEVICE_TYPE_ALL}));
}

TEST(Programs, AreBuiltOnceAndAgainOnlyAfterAFailure) {
  const HeldRuntime held(openCl(kBufferFloat));
  // The arguments let no call through first and then fail one, so the first build is refused and
  // later ones reach the driver, while all are counted.
  const ScopedOpenClFailure<&Cl::clBuildProgram> builds(CL_BUILD_PROGRAM_FAILURE, 0, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(runtime().getProgram("padding_constant_buffer"), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("padding_constant"));

  const OclProgramEntry* fromOtherThread = nullptr;
  // Both threads may ask before the program exists. They must get the same entry from one build,
  // so neither may start a second one.
  std::thread other([&] { fromOtherThread = runtime().getProgram("padding_constant_buffer"); });
  const OclProgramEntry* entry = runtime().getProgram("padding_constant_buffer");
  other.join();
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(entry, fromOtherThread);
  // None of these keys leads to a program, and they must be turned away before the build step, or
  // the count below would rise.
  for (const char* key : {"padding_symmetric_buffer", "padding_constant_image", "_buffer", ""}) {
    EXPECT_EQ(runtime().getProgram(key), nullptr) << key;
  }
  // One refused build and one that both threads shared.
  EXPECT_EQ(builds.calls(), 2);
}

std::vector<uint8_t> binaryOf(cl_program program) {
  // The query fills one size per device of the program, so a single variable is enough only for a
  // program with one device.
  size_t size = 0;
  ocl::clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
  std::vector<uint8_t> binary(size);
  // The binaries query takes an array of pointers, one per device, and writes through them. It
  // therefore gets the address of this pointer and the pointer's size, and the vector must have
  // its full length beforehand.
  uint8_t* address = binary.data();
  ocl::clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(address), &address, nullptr);
  return binary;
}

// Registrations last as long as the process, so these go under a tag that no other test has.
TEST(Programs, ABinaryForTheDevicesTagReplacesTheSource) {
  // Static storage keeps the bytes in place as long as the registrations last, and a std::map does
  // not move its elements when others are added, so the pointers handed over stay valid.
  static std::map<std::string, std::vector<uint8_t>> binaries;
  static constexpr uint8_t kGarbage[64] = {1, 2, 3};
  {
    const DisguisedDevice device("Vivante", "");
    for (const std::string key : {"float2half_buffer_half", "half2float_buffer_half"}) {
      const OclProgramEntry& entry = *runtime().getProgram(key);
      const std::vector<uint8_t>& binary =
          binaries.emplace(key, binaryOf(entry.program)).first->second;
      // The name is the program's key followed by the device's tag. The attributes go along
      // because a binary without them is turned down, as the last registration in this block
      // shows.
      OclRegisterBinary(key + "_arm64_vivante", binary.data(), binary.size(), entry.attributes);
      OclRegisterBinary(key + "_arm64_vivante", kGarbage, sizeof(kGarbage), {});  // too late
    }
    OclRegisterBinary("dt2uchar_buffer_arm64_vivante", kGarbage, sizeof(kGarbage),
                      {{4, 1, 1, 1, 1}});
    // A binary that the driver would take, but without the records its kernels need.
    const std::vector<uint8_t>& plain =
        binaries
            .emplace("float2half_buffer",
                     binaryOf(runtime().getProgram("float2half_buffer")->program))
            .first->second;
    OclRegisterBinary("float2half_buffer_arm64_vivante", plain.data(), plain.size(), {});
  }
  const DisguisedDevice device("Vivante", "");
  // Every compile from source would fail from here on and be counted. The final count of zero
  // proves that even the unusable binaries did not lead back to the source.
  const ScopedOpenClFailure<&Cl::clCreateProgramWithSource> sources;
  {
    // A binary that the driver refuses to build is released, not kept, and is tried again below.
    const ScopedOpenClFailure<&Cl::clBuildProgram> refused(CL_BUILD_PROGRAM_FAILURE);
    int released = 0;
    const ScopedOpenClHook<&Cl::clReleaseProgram> release([&](auto driver, cl_program program) {
      ++released;
      return driver(program);
    });
    EXPECT_EQ(runtime().getProgram("half2float_buffer_half"), nullptr);
    EXPECT_EQ(released, 1);
  }
  writer::Graph graph;
  graph.output(graph.input({1, 2, 3, 5}));
  // The graph hands its input straight to its output, so with half-precision buffers it exercises
  // the conversions registered above, and a tolerance of 0.0 demands an exact match.
  expectModelMatches(write(graph, openCl(kBufferHalf).target), graph, 0.0);
  EXPECT_EQ(runtime().getProgram("dt2uchar_buffer"), nullptr);
  EXPECT_EQ(runtime().getProgram("float2half_buffer"), nullptr);
  EXPECT_EQ(sources.calls(), 0);
}

// A set-up after a teardown loads what an earlier one compiled; a binary that the driver refuses
// is forgotten, and the next request compiles the source again.
TEST(Programs, CompiledOnceAreLoadedFromTheirBinaryAfterATeardown) {
  const std::string key = "padding_constant_buffer";
  {
    const HeldRuntime held(openCl(kBufferFloat));
    ASSERT_NE(runtime().getProgram(key), nullptr);
  }
  {
    const HeldRuntime held(openCl(kBufferFloat));
    const ScopedOpenClFailure<&Cl::clCreateProgramWithSource> sources;
    const OclProgramEntry* entry = runtime().getProgram(key);
    ASSERT_NE(entry, nullptr);
    // The kernel attributes must come back together with the binary, since no source is compiled
    // here to supply them.
    EXPECT_FALSE(entry->attributes.empty());
    EXPECT_EQ(sources.calls(), 0);
  }
  const HeldRuntime held(openCl(kBufferFloat));
  {
    const ScopedOpenClFailure<&Cl::clCreateProgramWithBinary> binaries;
    EXPECT_EQ(runtime().getProgram(key), nullptr);
    EXPECT_EQ(binaries.calls(), 1);
  }
  // Letting INT_MAX calls through means that this one never fails and serves purely as a counter.
  const ScopedOpenClFailure<&Cl::clCreateProgramWithSource> sources(CL_OUT_OF_RESOURCES, INT_MAX);
  EXPECT_NE(runtime().getProgram(key), nullptr);
  EXPECT_EQ(sources.calls(), 1);
}

struct Launch {
  OclRange global{};
  OclRange local{};  // zeros for the driver's choice

  bool operator==(const Launch&) const = default;
};

// Returns the sizes that a launch would use, without running anything. The slot is taken by value,
// so one preset can serve several calls unchanged.
Launch launchOf(OclKernelSlot slot, const char* name, const OclWorkSize& extents) {
  Launch launch;
  const ScopedOpenClHook<&Cl::clEnqueueNDRangeKernel> hook(
      [&](auto, auto, auto, auto, auto, const size_t* global, const size_t* local, auto...) {
        std::copy_n(global, 3, launch.global.begin());
        if (local != nullptr) std::copy_n(local, 3, launch.local.begin());
        return CL_SUCCESS;
      });
  OclKernelCreate(&slot, name, QenN_DataType::kFloat16);
  // Enqueueing before a work size is set reports success but must not reach the driver, so the
  // recorded launch stays all zeros.
  EXPECT_EQ(OclKernelEnqueue(&slot), 0);
  EXPECT_EQ(launch, Launch{});  // there is no extent yet
  EXPECT_EQ(OclKernelSetWorkSize(&slot, extents), 0);
  EXPECT_EQ(OclKernelEnqueue(&slot), 0);
  OclKernelDestroy(&slot);
  return launch;
}

TEST(Kernel, LaunchSizesFollowTileSlotAndVendor) {
  constexpr char kName[] = "conv_k3x3_s1x1_d1x1";  // covers 4 x 2 in two channels
  OclKernelSlot preset{};
  preset.localSize = {3, 8, 1};
  preset.variant = 1;  // which this program lacks
  OclKernelSlot tuned{};
  tuned.tuned = 1;
  {
    const DisguisedDevice device("QUALCOMM", "Adreno(TM) 730");
    // Extents are width, height, depth, channels and batch. Rounded up, 31 / 4 gives 8, 6 / 2
    // gives 3 and 15 / 2 gives 8. A depth of 0 counts as 1, so the third size is 8 * 1 * 2 = 16.
    // The default local size of 4 is cut to 3 where the global size is only 3.
    EXPECT_EQ(launchOf({}, kName, {31, 6, 0, 15, 2}), (Launch{{8, 3, 16}, {4, 3, 4}}));
    EXPECT_EQ(launchOf({}, kName, {33, 10, 1, 16, 1}), (Launch{{9, 5, 8}}));  // 4 divides no 9
    // The preset of 3 divides 9 and is kept, while 8 is cut to the global size of 5.
    EXPECT_EQ(launchOf(preset, kName, {33, 10, 1, 16, 1}), (Launch{{9, 5, 8}, {3, 5, 1}}));
    // A tuned slot without local sizes keeps the driver's choice, and the default of 4 is not put
    // in its place, although it would divide all three sizes.
    EXPECT_EQ(launchOf(tuned, kName, {32, 8, 1, 16, 1}), (Launch{{8, 4, 8}}));
    OclKernelSlot partly{};  // local sizes count only when all three are given
    partly.localSize = {8, 0, 1};
    EXPECT_EQ(launchOf(partly, kName, {32, 8, 1, 16, 1}), (Launch{{8, 4, 8}, {4, 4, 4}}));
  }
  const DisguisedDevice device("QUALCOMM", "Adreno(TM) 509");
  // Same slot and extents as the last launch on the other model, but no default local size: it
  // depends on the model and not just on the vendor.
  EXPECT_EQ(launchOf({}, kName, {32, 8, 1, 16, 1}), (Launch{{8, 4, 8}}));
}

TEST(Kernel, AnEmptySlotOnlyEnqueues) {
  const HeldRuntime held(openCl(kBufferFloat));
  OclKernelSlot slot{};
  OclKernelCreate(&slot, "no_such_program", QenN_DataType::kFloat32);
  EXPECT_EQ(OclKernelSetArg(&slot, sizeof(slot.tuned), &slot.tuned), -1);
  // The index moves on although the argument was not set, so a caller that goes on after a failure
  // still numbers the later arguments correctly.
  EXPECT_EQ(slot.nextArgument, 1U);  // raised all the same
  EXPECT_EQ(OclKernelSetWorkSize(&slot, {}), -1);
  EXPECT_EQ(OclKernelGetMaxWorkGroupSize(&slot), 0U);
  EXPECT_EQ(OclKernelEnqueue(&slot), 0);
}

TEST(Kernel, TuningKeepsTheFastestLocalSizeOfTheFirstExtents) {
  const HeldRuntime held(openCl(kBufferHalf));
  writer::Graph graph;
  graph.output(graph.input({1, 2, 3, 16}));
  LiveNet net(graph, openCl(kBufferHalf));
  // The run gives the slot its kernel, arguments and extents, which the tuning below needs for its
  // launches.
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  QenN_Net& image = *net.handle();
  const Ref<QenN_OpEnv> env = image[image.items(image.layers.inputs)[0]].env;
  // The kernel slot is read directly behind the class tag at the start of the operator's record,
  // so this offset has to follow any change to that layout.
  OclKernelSlot& slot = image[Ref<OclKernelSlot>{env.offset + uint32_t{sizeof(ClassTag)}}];

  // The device runs every launch, but the test says how long it took.
  std::vector<OclRange> tried;
  const ScopedOpenClHook<&Cl::clEnqueueNDRangeKernel> launches(
      [&](auto driver, auto queue, auto kernel, auto count, auto offset, auto global, auto local,
          auto... rest) {
        tried.push_back(local != nullptr ? OclRange{local[0], local[1], local[2]} : OclRange{});
        return driver(queue, kernel, count, offset, global, local, rest...);
      });
  const ScopedOpenClHook<&Cl::clGetEventProfilingInfo> clock(
      [&](auto driver, auto event, auto what, auto size, void* value, auto sizeOut) {
        const cl_int status = driver(event, what, size, value, sizeOut);
        // Each launch is timed before the next one starts, so the last entry is the one being
        // asked about. The end reads as the duration and any other point as 0, which makes the
        // difference 5000 for {2, 1, 2} and 9000 for the rest.
        const cl_ulong duration = tried.back() == OclRange{2, 1, 2} ? 5000 : 9000;
        *static_cast<cl_ulong*>(value) = what == CL_PROFILING_COMMAND_END ? duration : 0;
        return status;
      });
  OclKernelTune(&slot);
  // The driver's own choice comes first as the baseline, then powers of two, with the first
  // dimension changing fastest.
  EXPECT_EQ(tried, (std::vector<OclRange>{
                       {}, {1, 1, 1}, {2, 1, 1}, {4, 1, 1}, {1, 1, 2}, {2, 1, 2}, {4, 1, 2}}));
  EXPECT_THAT(slot.localSize, ElementsAre(2, 1, 2));
  EXPECT_EQ(slot.tuned, 1U);
  EXPECT_THAT((std::array{slot.firstWidth, slot.firstHeight, slot.firstDepth, slot.firstChannels,
                          slot.firstBatch}),
              ElementsAre(16, 3, 1, 2, 1));

  // A kernel that allows four work-items to a group; of two equally fast sizes the first stays.
  size_t groupLimit = 4;
  // The limit is captured by reference, so assigning groupLimit later changes what the kernel
  // reports without another hook.
  const ScopedOpenClHook<&Cl::clGetKernelWorkGroupInfo> limit(
      [&](auto, auto, auto, auto what, auto, void* value, auto) {
        if (what != CL_KERNEL_WORK_GROUP_SIZE) return CL_INVALID_VALUE;
        *static_cast<size_t*>(value) = groupLimit;
        return CL_SUCCESS;
      });
  const ScopedOpenClHook<&Cl::clGetEventProfilingInfo> ties(
      [&](auto driver, auto event, auto what, auto size, void* value, auto sizeOut) {
        // The value is overwritten after the call, so this clock decides the timing even though
        // the earlier one is still in scope.
        const cl_int status = driver(event, what, size, value, sizeOut);
        const OclRange& local = tried.back();
        const bool fast = local == OclRange{2, 1, 1} || local == OclRange{2, 1, 2};
        *static_cast<cl_ulong*>(value) =
            what == CL_PROFILING_COMMAND_END ? (fast ? 5000 : 9000) : 0;
        return status;
      });
  tried.clear();
  slot.tuned = 0;
  OclKernelTune(&slot);
  // {4, 1, 2} would be 8 work-items and is skipped, while {4, 1, 1} and {2, 1, 2} have exactly 4
  // and are still tried.
  EXPECT_EQ(tried,
            (std::vector<OclRange>{{}, {1, 1, 1}, {2, 1, 1}, {4, 1, 1}, {1, 1, 2}, {2, 1, 2}}));
  EXPECT_THAT(slot.localSize, ElementsAre(2, 1, 1));

  {
    // A device that does not count its work items in three dimensions gets only the baseline.
    const ScopedOpenClHook<&Cl::clGetDeviceInfo> flat(
        [](auto driver, auto device, auto what, size_t size, void* value, size_t* sizeOut) {
          if (what != CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS) {
            return driver(device, what, size, value, sizeOut);
          }
          *static_cast<cl_uint*>(value) = 2;
          return CL_SUCCESS;
        });
    tried.clear();
    // Put back to zero so that the check for 1 below proves that this tuning set it, even though
    // it had no candidates to compare.
    slot.tuned = 0;
    OclKernelTune(&slot);
    EXPECT_EQ(tried, std::vector<OclRange>{OclRange{}});
    // With nothing but the baseline tried, the local size found earlier stays as it was.
    EXPECT_THAT(slot.localSize, ElementsAre(2, 1, 1));
    EXPECT_EQ(slot.tuned, 1U);
  }

  // The largest group, rounded down to a power of two, and never above the device's.
  groupLimit = 384;
  // 384 lies between 256 and 512, so it is rounded down to 256.
  EXPECT_EQ(OclKernelGetMaxWorkGroupSize(&slot), 256U);
  groupLimit = 1;
  EXPECT_EQ(OclKernelGetMaxWorkGroupSize(&slot), 1U);
  size_t deviceLimit = 0;
  ASSERT_EQ(ocl::clGetDeviceInfo(runtime().device(), CL_DEVICE_MAX_WORK_GROUP_SIZE,
                                 sizeof(deviceLimit), &deviceLimit, nullptr),
            CL_SUCCESS);
  // The kernel now claims four times what the device allows. With a device limit of 4096 it would
  // claim 16384, and the answer must be 4096.
  groupLimit = 4 * deviceLimit;
  EXPECT_EQ(OclKernelGetMaxWorkGroupSize(&slot), std::bit_floor(deviceLimit));
  EXPECT_EQ(OclKernelSetWorkSize(&slot, {16, 3, 1, 0, 1}), -1);  // no channels
  // Later extents leave the first ones remembered.
  EXPECT_EQ(OclKernelSetWorkSize(&slot, {8, 2, 1, 4, 1}), 0);
  // Neither the refused call without channels nor the accepted smaller extents may replace what
  // the first run stored.
  EXPECT_THAT((std::array{slot.firstWidth, slot.firstHeight, slot.firstDepth, slot.firstChannels,
                          slot.firstBatch}),
              ElementsAre(16, 3, 1, 2, 1));
  // A record that remembers a depth or batch of none remembers one.
  slot.firstDepth = 0;
  slot.firstBatch = 0;
  EXPECT_EQ(OclKernelSetWorkSize(&slot, {8, 2, 1, 4, 1}), 0);
  EXPECT_EQ(slot.firstDepth, 1);
  EXPECT_EQ(slot.firstBatch, 1);
  // Still 16 and not the 8 just passed in: only the missing depth and batch are filled, the rest
  // of the record stays.
  EXPECT_EQ(slot.firstWidth, 16);
}

}  // namespace
}  // namespace zephyl::nn::test

// The fusion's entry points: what they accept, what they report, and the devices they meet.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "gpuburst/fusion_rig.h"
#include "gpuburst/ocl_context.h"
#include "support/environment.h"
#include "support/opencl_faults.h"
#include "support/pictures.h"
#include "support/platform_spy.h"

namespace zephyl::gpuburst {
namespace {

using opencl::EntryPoints;
using test::FusionRig;
using testing::HasSubstr;

const cv::Size kSize(70, 50);
constexpr test::Camera kCamera{.vignetting = 1, .gain = 8};

std::vector<test::Frame> burstOf(int count, cv::Size size = kSize) {
  return test::shootBurst(test::Scene::textured(size), kCamera, {.evs = std::vector(count, 0.0f)});
}

// Makes the device answer one question with a text of ours.
auto answering(cl_device_info question, std::string answer) {
  return test::ScopedOpenClHook<&EntryPoints::clGetDeviceInfo>([=](auto driver, cl_device_id device,
                                                                   cl_device_info name, size_t size,
                                                                   void* value, size_t* sizeOut) {
    if (name != question) return driver(device, name, size, value, sizeOut);
    if (value) std::memcpy(value, answer.c_str(), answer.size() + 1);
    if (sizeOut) *sizeOut = answer.size() + 1;
    return CL_SUCCESS;
  });
}

TEST(GpuFusion, RejectsWhatItCannotFuse) {
  const std::vector<test::Frame> frames = burstOf(2);
  const std::function<void(zq_vantri_ctx&)> mistakes[] = {
      [](auto& ctx) { ctx.count = 0; },
      [](auto& ctx) { ctx.count = 21; },
      [](auto& ctx) {  // every frame record filled, and one more asked for
        std::ranges::fill(ctx.frames, ctx.frames[0]);
        ctx.count = 21;
      },
      [](auto& ctx) { ctx.idxref = -1; },
      [](auto& ctx) { ctx.idxref = 2; },
      [](auto& ctx) { ctx.frames[0].i32Width += 2; },
      [](auto& ctx) { ctx.frames[1].i32Height -= 2; },
      [](auto& ctx) { ctx.frames[1].ppu8Plane[0] = nullptr; },
      [](auto& ctx) { ctx.frames[0].u32PixelArrayFormat = 0xD21; },
      [](auto& ctx) { ctx.output.ppu8Plane[0] = nullptr; },
      [](auto& ctx) { ctx.lsc.ppu8Plane[3] = nullptr; },
      [](auto& ctx) { ctx.black = 1023; },
      [](auto& ctx) { ctx.gainR = NAN; },
  };
  const test::LogCapture log;
  FusionRig rig(kSize);
  for (const auto& mistake : mistakes) {
    rig.describe(kCamera, frames);
    mistake(rig.ctx);
    EXPECT_EQ(zq_vantri_run_all(&rig.ctx), kBadArgument) << "case " << &mistake - mistakes;
  }
  EXPECT_TRUE(log.contains("unsupport OVRA_PAF_RAW type 3361"));
  EXPECT_EQ(FusionRig({2, 50}).initialised, kBadArgument);
  zq_vantri_ctx huge;
  EXPECT_EQ(zq_vantri_initialize(&huge, 40000, 30000, 0, nullptr, 0, 0), kBadArgument);
}

TEST(GpuFusion, RunsAreIndependentAndHonourTheReferenceIndex) {
  std::vector<test::Frame> frames = burstOf(3);
  frames[2].raw = frames[2].raw / 2;  // so unlike the others that it matters which one leads
  FusionRig rig(kSize);
  const cv::Mat ledByLast = rig.fuse(kCamera, frames, 2);
  EXPECT_EQ(rig.ctx.sensorgain, kCamera.gain);
  EXPECT_GT(test::rmsDifference(rig.fuse(kCamera, frames, 0), ledByLast), 500);
  EXPECT_EQ(test::maxDifference(rig.fuse(kCamera, {frames[2], frames[0], frames[1]}), ledByLast),
            0);
}

TEST(GpuFusion, SamplesBelowBlackStayNegative) {
  const test::Camera camera{.blackLevel = 23, .whiteBalance = {2, 1, 1.5}};
  const test::Frame dark = {cv::Mat(kSize, CV_16UC1, cv::Scalar(13)), camera.format(), {}};
  const cv::Mat expected(kSize, CV_32FC3, cv::Scalar(-246, -164, -328));
  EXPECT_EQ(test::maxDifference(FusionRig(kSize).fuse(camera, {dark, dark}), expected), 0);
}

TEST(GpuFusion, AnOddFrameRepeatsItsLastWholeCells) {
  std::vector<test::Frame> frames = burstOf(2, kSize + cv::Size(1, 1));
  const cv::Mat odd = FusionRig(frames[0].raw.size()).fuse(kCamera, frames);
  for (test::Frame& frame : frames) frame.raw = frame.raw({{}, kSize}).clone();
  cv::Mat expected;
  cv::copyMakeBorder(FusionRig(kSize).fuse(kCamera, frames), expected, 0, 1, 0, 1,
                     cv::BORDER_REPLICATE);
  EXPECT_EQ(test::maxDifference(odd, expected), 0);
}

TEST(GpuFusion, VerboseBitsChooseWhatIsPrinted) {
  const std::vector<test::Frame> frames = burstOf(2);
  FusionRig rig(kSize);
  for (const int verbose : {2, 1, 0}) {
    rig.ctx.verbose = verbose;
    testing::internal::CaptureStdout();
    rig.fuse(kCamera, frames);
    const std::string printed = testing::internal::GetCapturedStdout();
    for (const char* line : {": meta_para.sensorGain=40.000000\n/n", ": rpc_fd[i]=0\n/n"}) {
      EXPECT_EQ(printed.find(line) != std::string::npos, verbose == 1) << printed;
    }
    for (const char* line : {"OclMfInit time is ", "ocl time is ", "normalize time is "}) {
      EXPECT_EQ(printed.find(line) != std::string::npos, verbose == 2) << printed;
    }
  }
}

TEST(GpuFusion, AMissingDriverIsAnError) {
  const test::ScopedMissingOpenCl missing;
  const test::LogCapture log;
  FusionRig rig(kSize);
  EXPECT_NE(rig.initialised, 0);
  EXPECT_EQ(zq_vantri_run_all(&rig.ctx), kBadState);
  EXPECT_THAT(log.lines(), testing::ElementsAre(HasSubstr("Info: dlopen libvndksupport.so failed."),
                                                HasSubstr("Error: dlopen libOpenCL.so failed."),
                                                HasSubstr("Error: LoadOpenCLLibrary failed.")));
}

TEST(GpuFusion, LoadsTheDriverThroughTheSupportLibrary) {
  const test::LogCapture log;
  {
    const test::ScopedOpenClLibraries phone({FAKE_VNDKSUPPORT, "libOpenCL.so.1"});
    EXPECT_EQ(OclDevice().error(), 0);
    EXPECT_THAT(log.lines(), testing::IsEmpty());
  }
  const test::ScopedOpenClLibraries phoneWithoutGpu({FAKE_VNDKSUPPORT, "absent.so"});
  EXPECT_NE(OclDevice().error(), 0);
  EXPECT_TRUE(log.contains("Error: load libOpenCL.so via vndksupport failed."));
}

template <auto Slot>
void expectFailedSetUp(const char* label) {
  const test::ScopedOpenClFailure<Slot> failure;
  const test::LogCapture log;
  const test::PlatformSpy spy;
  const int contexts = oclMfCounts().contexts;
  EXPECT_NE(FusionRig(kSize).initialised, 0) << label;
  EXPECT_TRUE(log.contains(std::string("func ") + label + " failed! error code = -5.")) << label;
  EXPECT_EQ(oclMfCounts().contexts, contexts);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(GpuFusion, EverySetUpFailureIsReported) {
  expectFailedSetUp<&EntryPoints::clGetPlatformIDs>("clGetPlatformIDs");
  expectFailedSetUp<&EntryPoints::clGetDeviceIDs>("clGetDeviceIDs");
  expectFailedSetUp<&EntryPoints::clCreateContext>("clCreateContext");
  expectFailedSetUp<&EntryPoints::clCreateCommandQueue>("clCreateCommandQueue");
  expectFailedSetUp<&EntryPoints::clBuildProgram>("Ocl_BuildProgram");
  expectFailedSetUp<&EntryPoints::clCreateKernel>("Ocl_getKernel");
}

// Fails the entry point's first call, then its second, and so on through a whole run.
template <auto Slot>
void expectFailedRuns(FusionRig& rig, const char* lastLabel, int stride = 1) {
  const test::LogCapture log;
  for (int call = 0;; call += stride) {
    const test::ScopedOpenClFailure<Slot> failure(CL_OUT_OF_RESOURCES, call, 1);
    const Status status = zq_vantri_run_all(&rig.ctx);
    ASSERT_EQ(status != 0, failure.calls() > call) << lastLabel << ", call " << call;
    if (status == 0) break;
  }
  EXPECT_TRUE(log.contains(std::string("func ") + lastLabel + " failed!")) << lastLabel;
}

TEST(GpuFusion, EveryRunFailureIsReportedAndTheNextRunRecovers) {
  const std::vector<test::Frame> frames = burstOf(2);
  FusionRig rig(kSize);
  const cv::Mat expected = rig.fuse(kCamera, frames);
  expectFailedRuns<&EntryPoints::clCreateBuffer>(rig, "ERR:CL_MEMORY_TYPE_INNER_RPC");
  expectFailedRuns<&EntryPoints::clCreateSubBuffer>(rig, "clCreateSubBuffer");
  expectFailedRuns<&EntryPoints::clEnqueueMapBuffer>(rig, "clEnqueueMapBuffer");
  expectFailedRuns<&EntryPoints::clEnqueueWriteBufferRect>(rig, "clEnqueueWriteBuffer");
  expectFailedRuns<&EntryPoints::clEnqueueReadBufferRect>(rig, "clEnqueueReadBuffer");
  expectFailedRuns<&EntryPoints::clSetKernelArg>(rig, "clSetKernelArg OclNormalize", 5);
  expectFailedRuns<&EntryPoints::clEnqueueNDRangeKernel>(
      rig, "clEnqueueNDRangeKernel Fusion_25_kernel_ocl");
  EXPECT_EQ(test::maxDifference(rig.run(), expected), 0);
}

TEST(GpuFusion, OnlyArmGetsItsBuildOption) {
  const std::pair<const char*, Vendor> vendors[] = {{"QUALCOMM", kQualcomm},
                                                    {"Intel and ARM", kArm},
                                                    {"INTEL", kIntel},
                                                    {"Other", kUnknownVendor}};
  for (const auto& [name, vendor] : vendors) {
    const auto device = answering(CL_DEVICE_VENDOR, name);
    std::string options;
    const test::ScopedOpenClHook<&EntryPoints::clBuildProgram> build(
        [&](auto, cl_program, cl_uint, const cl_device_id*, const char* given, auto, void*) {
          options = given;
          return CL_BUILD_PROGRAM_FAILURE;
        });
    EXPECT_EQ(OclContextCreate()->vendor, vendor);
    EXPECT_EQ(options.ends_with(" -cl-arm-non-uniform-work-group-size"), vendor == kArm);
  }
}

TEST(GpuFusion, WorksInPlaceWhereTheDeviceImportsSharedMemory) {
  const cv::Size size(72, 50);
  const std::vector<test::Frame> frames = burstOf(2, size);
  const cv::Mat second = frames[1].raw.clone();
  const auto fuse = [&] {
    FusionRig rig(size);
    std::ranges::copy(std::array{0, 8, 9}, rig.ctx.rpc_fd);
    return rig.fuse(kCamera, frames);
  };
  const test::PlatformSpy spy;
  const cv::Mat copied = fuse();
  EXPECT_EQ(spy.count(test::Service::kSharedAlloc), 0);
  EXPECT_EQ(test::maxDifference(frames[1].raw, second), 0);

  const auto device = answering(CL_DEVICE_EXTENSIONS, "cl_qcom_ext_host_ptr cl_qcom_ion_host_ptr");
  const test::ScopedOpenClHook<&EntryPoints::clCreateBuffer> importer(
      [](auto driver, cl_context context, cl_mem_flags flags, size_t bytes, void* host,
         cl_int* error) {
        if (flags & CL_MEM_EXT_HOST_PTR_QCOM) {
          const auto& ion = *static_cast<cl_mem_ion_host_ptr*>(host);
          EXPECT_GE(ion.ion_filedesc, 1);
          return driver(context, CL_MEM_USE_HOST_PTR, bytes, ion.ion_hostptr, error);
        }
        return driver(context, flags, bytes, host, error);
      });
  const test::ScopedOpenClFailure<&EntryPoints::clEnqueueReadBufferRect> noReadBack;
  EXPECT_EQ(test::maxDifference(fuse(), copied), 0);
  EXPECT_GT(test::maxDifference(frames[1].raw, second), 0);
  EXPECT_GT(spy.count(test::Service::kSharedAlloc), 0);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(GpuFusion, ARegisteredBinaryTakesThePlaceOfTheSource) {
  constexpr std::string_view kFiles[] = {"common.cl", "bad_pixels.cl"};
  const ProgramSource source = {"saved", kFiles};
  OclDevice device;
  OwnedProgram program;
  ASSERT_EQ(Ocl_BuildProgram(device, source, "", program), 0);
  size_t size = 0;
  clGetProgramInfo(program.get(), CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr);
  std::vector<uint8_t> binary(size);
  uint8_t* bytes = binary.data();
  clGetProgramInfo(program.get(), CL_PROGRAM_BINARIES, sizeof bytes, &bytes, nullptr);

  const test::ScopedOpenClFailure<&EntryPoints::clCreateProgramWithSource> noCompiler;
  registerProgramBinary(device.text(CL_DEVICE_NAME), source.name, binary);
  EXPECT_EQ(Ocl_BuildProgram(device, source, "", program), 0);
  EXPECT_NE(Ocl_getKernel(device, program.get(), "Knl_BPC_Step1"), nullptr);
  registerProgramBinary(device.text(CL_DEVICE_NAME), source.name, {});
}

}  // namespace
}  // namespace zephyl::gpuburst

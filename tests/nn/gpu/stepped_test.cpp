// The lstm and max_select OpEnvs, through stand-in programs registered for a disguised device: the
// device's own programs are not part of the library.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netwriter/node.h"
#include "nn/gpu/disguised_device.h"
#include "nn/gpu/opencl/binary_registry.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/ops/various/various_opencl.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

// Step 1 writes its time step at the start of row t of the output, step 2 adds 100 there: the
// output then shows which steps ran, with which t, in which order. Step 0 does nothing.
constexpr const char* kStandIns[][2] = {
    {"lstm_step0",
     "__kernel void encrypted_kernel_name_0(__global const float* x, __global float* a,"
     " __global const float* p0, __global const float* p2, int16 words) {}"},
    {"lstm_step1",
     "__kernel void encrypted_kernel_name_0(int t, __global float* y, __global float* b,"
     " __global const float* p1, __global float* a, int16 words) {"
     "  if (get_global_id(0) == 0 && get_global_id(1) == 0 && get_global_id(2) == 0)"
     "    y[t * words.s2] = t;"
     "}"},
    {"lstm_step2",
     "__kernel void encrypted_kernel_name_0(int t, __global float* b, __global float* y,"
     " __global float* c, int8 words) {"
     "  if (get_global_id(0) == 0 && get_global_id(1) == 0 && get_global_id(2) == 0)"
     "    y[t * words.s4] += 100.0f;"
     "}"},
    // Each item covers four columns of a row. The input's rows come out one higher, and the rows
    // it lacks -1: the output shows which pitch went where and that the launch covers it all.
    {"max_select",
     "__kernel void encrypted_kernel_name_0(__global const float* x, __global float* y,"
     " int4 words) {"
     "  const int xRow = words.s0, xSlice = words.s1, yRow = words.s2, ySlice = words.s3;"
     "  const int row = get_global_id(1), plane = get_global_id(2);"
     "  for (int column = 4 * get_global_id(0); column < 4 * get_global_id(0) + 4; ++column) {"
     "    if (column < yRow) {"
     "      y[plane * ySlice + row * yRow + column] ="
     "          row < xSlice / xRow ? x[plane * xSlice + row * xRow + column] + 1.0f : -1.0f;"
     "    }"
     "  }"
     "}"},
};

std::vector<uint8_t> compiled(const char* source) {
  OclRuntime& runtime = OclRuntime::instance();
  cl_int error = CL_SUCCESS;
  cl_program program =
      ocl::clCreateProgramWithSource(runtime.context(), 1, &source, nullptr, &error);
  cl_device_id device = runtime.device();
  EXPECT_EQ(ocl::clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
  size_t size = 0;
  ocl::clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
  std::vector<uint8_t> binary(size);
  uint8_t* address = binary.data();
  ocl::clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(address), &address, nullptr);
  ocl::clReleaseProgram(program);
  return binary;
}

struct Lstm {
  void describe(writer::Node& node) const {
    node.makeLayer<QenN_NoShape12Layer>();
    node.output().dims = node.input().dims;
  }
  void bindOpenCl(writer::Node& node) const {
    auto& env = node.makeEnv<QenN_LstmOclEnv>();
    for (QenN_Tensor* state : {&env.a, &env.b, &env.c}) {
      node.formatLikeOutput(*state, node.output().dims);
    }
    node.reserveBlock(env.aBlock, env.a);
    // Init creates B and C with rows rounded to quads and no rounding of the rows' count.
    for (QenN_Tensor* state : {&env.b, &env.c}) {
      state->alignment[0] = alignUp(state->dims.w, 4);
      state->alignment[1] = state->dims.h;
    }
    const std::vector<float> values(4, 0.0F);
    for (int i = 0; i < 3; ++i) node.addParam(values, {1, 1, 1, 4}, Layout::kNchw);
  }
};

// Registrations last as long as the process, under a tag that only these stand-ins use.
void registerStandIns() {
  static std::map<std::string, std::vector<uint8_t>> binaries;
  if (!binaries.empty()) return;
  const DisguisedDevice device("Vivante", "", "", OclMemoryMode::kBuffer);
  for (const auto& [name, source] : kStandIns) {
    const std::vector<uint8_t>& binary = binaries.emplace(name, compiled(source)).first->second;
    OclRegisterBinary(std::string(name) + "_buffer_arm64_vivante", binary.data(), binary.size(),
                      {{4, 1, 1, 1, 1}});
  }
}

TEST(Lstm, RunsStepZeroOnceThenBothOthersForEachRow) {
  if (onOpenCl().empty()) return;
  registerStandIns();
  const DisguisedDevice device("Vivante", "", "", OclMemoryMode::kBuffer);
  const Dims dims{1, 1, 5, 3};
  LiveNet net(graphOf(Lstm{}, {dims}), openCl(kBufferFloat));
  ASSERT_EQ(net.created(), Result::kOk);
  ASSERT_EQ(net.run(std::vector{Array(dims)}), Result::kOk);
  for (int t = 0; t < dims.h; ++t) EXPECT_EQ(net.outputs()[0].at(0, 0, t, 0), t + 100.0) << t;
}

// An output two rows taller than its input, so that the two tensors' pitches differ.
struct MaxSelect {
  void describe(writer::Node& node) const {
    node.makeLayer<QenN_NoShape12Layer>();
    node.output().dims = node.input().dims;
    node.output().dims.h += 2;
  }
  void bindOpenCl(writer::Node& node) const { node.makeEnv<QenN_MaxSelectOclEnv>(); }
};

TEST(MaxSelect, HandsItsKernelBothTensorsAndTheirPitchesOverTheOutput) {
  if (onOpenCl().empty()) return;
  registerStandIns();
  const DisguisedDevice device("Vivante", "", "", OclMemoryMode::kBuffer);
  const Dims dims{2, 3, 4, 5};
  LiveNet net(graphOf(MaxSelect{}, {dims}), openCl(kBufferFloat));
  ASSERT_EQ(net.created(), Result::kOk);
  const Array input = randomArray(dims, 3);
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  const Array expected =
      generate({2, 3, 6, 5}, [&](const Dims& p) { return p.h < dims.h ? input[p] + 1.0 : -1.0; });
  expectClose(net.outputs()[0], expected, 1e-6);
}

}  // namespace
}  // namespace zephyl::nn::test

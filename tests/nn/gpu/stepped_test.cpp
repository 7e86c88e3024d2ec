// The lstm and max_select OpEnvs, through stand-in programs registered for a disguised device: the
// device's own programs are not part of the library.
#include <gtest/gtest.h>

#include <climits>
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

// Stand-ins that report what each step was handed, for a device of their own: step 0 leaves its
// words, its tensors' first values and its launch in A; step 1, at t = 0, clears the output and
// copies them to row 0, then its own to row 1; steps 1 and 2 log their turns (10 + t and 20 + t)
// at the start of row 2 through a counter in B, and step 2 leaves its words and launch after it.
constexpr const char* kReporters[][2] = {
    {"lstm_step0",
     "__kernel void encrypted_kernel_name_0(__global const float* x, __global float* a,"
     " __global const float* p0, __global const float* p2, int16 words) {"
     "  if (get_global_id(0) != 0 || get_global_id(1) != 0 || get_global_id(2) != 0) return;"
     "  const int w[16] = {words.s0, words.s1, words.s2, words.s3, words.s4, words.s5,"
     "      words.s6, words.s7, words.s8, words.s9, words.sa, words.sb, words.sc, words.sd,"
     "      words.se, words.sf};"
     "  for (int i = 0; i < 16; ++i) a[i] = w[i];"
     "  a[16] = x[0]; a[17] = p0[0]; a[18] = p2[0];"
     "  for (int i = 0; i < 3; ++i) a[19 + i] = get_global_size(i);"
     "}"},
    {"lstm_step1",
     "__kernel void encrypted_kernel_name_0(int t, __global float* y, __global float* b,"
     " __global const float* p1, __global float* a, int16 words) {"
     "  if (get_global_id(0) != 0 || get_global_id(1) != 0 || get_global_id(2) != 0) return;"
     "  const int row = words.s2;"
     "  if (t == 0) {"
     "    const int w[16] = {words.s0, words.s1, words.s2, words.s3, words.s4, words.s5,"
     "        words.s6, words.s7, words.s8, words.s9, words.sa, words.sb, words.sc, words.sd,"
     "        words.se, words.sf};"
     "    for (int i = 0; i < words.s3; ++i) y[i] = 0.0f;"
     "    for (int i = 0; i < 22; ++i) y[i] = a[i];"
     "    for (int i = 0; i < 16; ++i) y[row + i] = w[i];"
     "    y[row + 16] = p1[0];"
     "    for (int i = 0; i < 3; ++i) y[row + 17 + i] = get_global_size(i);"
     "    b[0] = 0.0f;"
     "  }"
     "  const int turn = (int)b[0];"
     "  y[2 * row + turn] = 10 + t;"
     "  b[0] = turn + 1;"
     "}"},
    {"lstm_step2",
     "__kernel void encrypted_kernel_name_0(int t, __global float* b, __global float* y,"
     " __global float* c, int8 words) {"
     "  if (get_global_id(0) != 0 || get_global_id(1) != 0 || get_global_id(2) != 0) return;"
     "  const int row = words.s4;"
     "  const int turn = (int)b[0];"
     "  y[2 * row + turn] = 20 + t;"
     "  b[0] = turn + 1;"
     "  if (t != 0) return;"
     "  const int w[8] = {words.s0, words.s1, words.s2, words.s3, words.s4, words.s5,"
     "      words.s6, words.s7};"
     "  for (int i = 0; i < 8; ++i) y[2 * row + 8 + i] = w[i];"
     "  for (int i = 0; i < 3; ++i) y[2 * row + 16 + i] = get_global_size(i);"
     "  c[0] = 0.0f;"
     "}"},
};

// Under the tag of another vendor's devices, so that both sets of stand-ins live side by side.
void registerReporters() {
  static std::map<std::string, std::vector<uint8_t>> binaries;
  if (!binaries.empty()) return;
  const DisguisedDevice device("Samsung", "", "", OclMemoryMode::kBuffer);
  for (const auto& [name, source] : kReporters) {
    const std::vector<uint8_t>& binary = binaries.emplace(name, compiled(source)).first->second;
    OclRegisterBinary(std::string(name) + "_buffer_arm64_ss", binary.data(), binary.size(),
                      {{4, 1, 1, 1, 1}});
  }
}

// The params tell apart by their first values, 1, 2 and 3.
struct ReportedLstm {
  Dims output;
  void describe(writer::Node& node) const {
    node.makeLayer<QenN_NoShape12Layer>();
    node.output().dims = output;
  }
  void bindOpenCl(writer::Node& node) const {
    auto& env = node.makeEnv<QenN_LstmOclEnv>();
    for (QenN_Tensor* state : {&env.a, &env.b, &env.c}) node.formatLikeOutput(*state, output);
    node.reserveBlock(env.aBlock, env.a);
    for (QenN_Tensor* state : {&env.b, &env.c}) {
      state->alignment[0] = alignUp(state->dims.w, 4);
      state->alignment[1] = state->dims.h;
    }
    for (int i = 0; i < params; ++i) {
      node.addParam(std::vector<float>(4, static_cast<float>(i + 1)), {1, 1, 1, 4}, Layout::kNchw);
    }
  }
  int params = 3;
};

// Three time steps, the input's rows, into an output of six rows, so that each word shows which
// tensor it was taken from. Rows of 32 floats; planes of rows rounded to quads: 128 floats for the
// input, 256 for the output and A, and for the params rows of 4 and planes of 16; B and C as
// stored, planes of six rows.
TEST(Lstm, HandsEachStepItsTensorsWordsAndLaunch) {
  if (onOpenCl().empty()) return;
  registerReporters();
  const DisguisedDevice device("Samsung", "", "", OclMemoryMode::kBuffer);
  // A second batch item shows where each launch counts the batch.
  for (const int batch : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "batch " << batch);
    const Dims in{batch, 1, 3, 32};
    const Dims out{batch, 1, 6, 32};
    LiveNet net(graphOf(ReportedLstm{.output = out}, {in}), openCl(kBufferFloat));
    ASSERT_EQ(net.created(), Result::kOk);
    Array input(in);
    for (size_t i = 0; i < input.values.size(); ++i) input.values[i] = 0.5 + static_cast<double>(i);
    ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
    const Array& y = net.outputs()[0];
    const auto row = [&](int h, int from, int count) {
      std::vector<double> values;
      for (int w = from; w < from + count; ++w) values.push_back(y.at(0, 0, h, w));
      return values;
    };
    // X W, X row and slice, Y W and H, A row and slice, P0 row and slice, P2 row and slice; the
    // first values of X, P0 and P2; a launch of (Y W, 4, Y H x Y N) with four columns to an item.
    EXPECT_EQ(row(0, 0, 22),
              (std::vector<double>{32, 32, 128, 32, 6, 32,  256, 4, 16, 4, 16,
                                   0,  0,  0,   0,  0, 0.5, 1,   3, 8,  4, 6.0 * batch}));
    // Y W and H, Y row and slice, Y W, B row and slice, P1 row and slice, A row and slice; the
    // first value of P1; a launch of (Y W, 4, Y N).
    EXPECT_EQ(row(1, 0, 20),
              (std::vector<double>{32,  6, 32, 256, 32, 32, 192, 4, 16, 32,
                                   256, 0, 0,  0,   0,  0,  2,   8, 4,  1.0 * batch}));
    // The turns of steps 1 and 2, one pair for each input row; then step 2's Y W, B row and
    // slice, Y H, Y row and slice, C row and slice, and its launch of (Y W, Y N).
    EXPECT_EQ(row(2, 0, 8), (std::vector<double>{10, 20, 11, 21, 12, 22, 0, 0}));
    EXPECT_EQ(row(2, 8, 11),
              (std::vector<double>{32, 32, 192, 6, 32, 256, 32, 192, 8, 1.0 * batch, 1}));
  }
}

// Each step reads the first three params; a failed launch stays failed though the later ones run.
TEST(Lstm, NeedsThreeParamsAndReportsAFailedStep) {
  if (onOpenCl().empty()) return;
  registerReporters();
  const DisguisedDevice device("Samsung", "", "", OclMemoryMode::kBuffer);
  const Dims in{1, 1, 3, 32};
  EXPECT_EQ(resultOf(graphOf(ReportedLstm{.output = in, .params = 2}, {in}), openCl(kBufferFloat)),
            Result::kBadArgument);
  LiveNet net(graphOf(ReportedLstm{.output = in}, {in}), openCl(kBufferFloat));
  ASSERT_EQ(net.created(), Result::kOk);
  int launches = 0;
  {
    ScopedOpenClFailure<&Cl::clEnqueueNDRangeKernel> none(CL_OUT_OF_RESOURCES, INT_MAX);
    ASSERT_EQ(net.run(std::vector{Array(in)}), Result::kOk);
    launches = none.calls();
  }
  // Step 0, then a pair for each row; of those the first step 1 fails.
  ASSERT_EQ(launches, 7);
  ScopedOpenClFailure<&Cl::clEnqueueNDRangeKernel> second(CL_OUT_OF_RESOURCES, 1, 1);
  EXPECT_EQ(net.run(std::vector{Array(in)}), Result::kRunFailed);
  EXPECT_EQ(second.calls(), 7);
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

// Nets written for the DSP, run through FastRPC's double and the skeleton's, which runs the
// shipped image on this engine's CPU: what comes back must be what the CPU gives.
#include "nn/engine/hvx_net.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "accelerators/accelerator_system.h"
#include "netwriter/ops/shape.h"
#include "nn/core/io_layers.h"
#include "nn/engine/hvx_remote.h"
#include "nn/engine/passes.h"
#include "nn/kivo.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn {
namespace {

using accel::kFastRpc;
using accel::System;

const std::string kSkeleton = accel::kDoubles + "/libkivo_1_1_skel.so";
constexpr Dims kPiece{2, 1, 3, 5};  // rows of odd length

template <class Function>
Function skeleton(const char* name) {
  return System::control<Function>(kSkeleton, name);
}
template <class Function>
Function fastRpc(const char* name) {
  return System::control<Function>(kFastRpc, name);
}

// FastRPC's double with a serving skeleton behind it. Afterwards neither holds anything.
class Dsp {
 public:
  Dsp() : system_(accel::fastRpcOnly()) {
    EXPECT_NE(hvx::remoteHandle(), 0U);  // which loads the skeleton
    skeleton<void (*)(int)>("skel_serve")(1);
  }
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;
  ~Dsp() {
    skeleton<void (*)(int)>("skel_serve")(0);
    EXPECT_EQ(skeleton<int (*)()>("skel_live")(), 0);
    EXPECT_EQ(fastRpc<int (*)()>("double_live")(), 0);
    EXPECT_EQ(hvx::closeRemoteHandle(), 0);
  }

 private:
  System system_;
};

// A net that joins its inputs along the channels and gives bytes: the image declares its output
// 8-bit, unless `bytes` is false. `device` is the one it is written for.
writer::Model joiningNet(int inputs, QenN_DeviceCode device, bool bytes = true) {
  writer::Graph graph;
  std::vector<writer::Value> values;
  for (int i = 0; i < inputs; ++i) values.push_back(graph.input(kPiece));
  if (inputs == 1) values.push_back(values.front());  // one input, joined with itself
  graph.output(graph.add(writer::Concat{}, values));
  writer::Model model = writer::write(graph);
  auto& image = *reinterpret_cast<QenN_Net*>(model.image.data());
  if (bytes) {
    image[QenN_FindOutput(&image, 0).as<QenN_OutputLayer>()].caller.dataType =
        QenN_DataType::kUint8;
  }
  image.device = device;
  return model;
}

// One input fanned out to `outputs` 8-bit outputs, each the input joined with itself.
writer::Model fanningNet(int outputs, QenN_DeviceCode device) {
  writer::Graph graph;
  const writer::Value input = graph.input(kPiece);
  for (int j = 0; j < outputs; ++j) graph.output(graph.add(writer::Concat{}, {input, input}));
  writer::Model model = writer::write(graph);
  auto& image = *reinterpret_cast<QenN_Net*>(model.image.data());
  for (int j = 0; j < outputs; ++j) {
    image[QenN_FindOutput(&image, static_cast<uint32_t>(j)).as<QenN_OutputLayer>()]
        .caller.dataType = QenN_DataType::kUint8;
  }
  image.device = device;
  return model;
}

// Bytes of that net's output.
size_t outputBytes(int inputs) {
  return static_cast<size_t>(kPiece.elements()) * static_cast<size_t>(std::max(inputs, 2));
}

std::vector<std::vector<float>> inputsOf(int count, uint32_t seed) {
  std::vector<std::vector<float>> inputs;
  for (int i = 0; i < count; ++i) {
    std::vector<float> values = test::randomValues(static_cast<size_t>(kPiece.elements()),
                                                   seed + static_cast<uint32_t>(i), 100.0F);
    for (float& value : values) value += 100.0F;  // bytes that saturate neither way
    inputs.push_back(std::move(values));
  }
  return inputs;
}

// A net of either device on copies of the model's blocks.
class Net {
 public:
  explicit Net(const writer::Model& model) : image_(model.image), params_(model.params) {
    const bool onCpu =
        reinterpret_cast<const QenN_Net*>(image_.data())->device == QenN_DeviceCode::kCpu;
    if (onCpu) workspace_.resize(Kivo_Net_Query(image_.data(), kQueryWorkspaceSize) + 16);
    created_ =
        Kivo_Net_Create(&net_, image_.data(), static_cast<uint32_t>(image_.size()), params_.data(),
                        static_cast<uint32_t>(params_.size()), onCpu ? workspace_.data() : nullptr,
                        static_cast<uint32_t>(workspace_.size()), nullptr);
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
  ~Net() {
    if (net_ != nullptr) {
      EXPECT_EQ(Kivo_Net_Destroy(net_), Result::kOk);
    }
  }

  Result created() const { return created_; }
  QenN_Net* handle() const { return net_; }

  Result reshape(const Dims& dims, int inputs) {
    for (int i = 0; i < inputs; ++i) {
      QENN_TRY(Kivo_Net_SetInputShape(net_, static_cast<uint32_t>(i),
                                      std::array{dims.n, dims.c, dims.h, dims.w}.data()));
    }
    return Result::kOk;
  }

  template <class Output>
  Result run(const std::vector<std::vector<float>>& inputs, std::vector<Output>& output) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      Kivo_Net_SetInputData(net_, static_cast<uint32_t>(i), inputs[i].data());
    }
    Kivo_Net_SetOutputData(net_, 0, output.data());
    return Kivo_Net_Forward(net_, nullptr);
  }

 private:
  std::vector<std::byte> image_;
  std::vector<std::byte> params_;
  std::vector<std::byte> workspace_;
  QenN_Net* net_ = nullptr;
  Result created_ = Result::kOk;
};

TEST(HvxNet, GivesTheCpusBytesFromOneToEightInputs) {
  const Dsp dsp;
  // 4 and 5 stand on either side of the middle method's bound.
  for (const int count : {1, 2, 4, 5, 8}) {
    SCOPED_TRACE(count);
    const auto inputs = inputsOf(count, 7);
    const size_t bytes = outputBytes(count);
    Net cpu(joiningNet(count, QenN_DeviceCode::kCpu));
    Net dsp4(joiningNet(count, QenN_DeviceCode::kHexagonDsp));
    ASSERT_EQ(cpu.created(), Result::kOk);
    ASSERT_EQ(dsp4.created(), Result::kOk);
    EXPECT_NE(static_cast<void*>(dsp4.handle()), nullptr);

    std::vector<uint8_t> expected(bytes), actual(bytes, 0xEE);
    ASSERT_EQ(cpu.run(inputs, expected), Result::kOk);
    ASSERT_EQ(dsp4.run(inputs, actual), Result::kOk);
    EXPECT_EQ(actual, expected);
    // One call carries the forward: the smallest method that has room for the net.
    const uint32_t method = count == 1 ? 4 : count <= 4 ? 5 : 6;
    EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")() >> 24, method);
    // A run flag in the options refuses the forward and leaves the net idle.
    QenN_OptionBlock flagged;
    ASSERT_EQ(Kivo_Option_SetRunFlag(Kivo_Option_Init(&flagged, sizeof(flagged))), Result::kOk);
    EXPECT_EQ(Kivo_Net_Forward(dsp4.handle(), &flagged), Result::kUnsupported);
    // The short form has no run flag: its 16 bytes are all there is to read.
    const auto shortForm = std::make_unique<QenN_DeviceOption>();
    ASSERT_NE(Kivo_DeviceOption_Init(shortForm.get(), sizeof(QenN_DeviceOption)), nullptr);
    EXPECT_EQ(Kivo_Net_Forward(dsp4.handle(), reinterpret_cast<QenN_OptionBlock*>(shortForm.get())),
              Result::kOk);

    // Read as float, each byte comes back as scale x q - scale x zero point, here q itself.
    Kivo_Net_SetOutputDataType(dsp4.handle(), 0, QenN_DataType::kFloat32);
    std::vector<float> widened(bytes, NAN);
    ASSERT_EQ(dsp4.run(inputs, widened), Result::kOk);
    EXPECT_EQ(std::vector<float>(expected.begin(), expected.end()), widened);
    // Channels last as well: a row is then one whole item of the interleaved layout.
    if (count == 2) {
      Kivo_Net_SetOutputLayout(cpu.handle(), 0, Layout::kNhwc);
      Kivo_Net_SetOutputLayout(dsp4.handle(), 0, Layout::kNhwc);
      std::vector<uint8_t> interleaved(bytes);
      std::vector<float> widenedInterleaved(bytes, NAN);
      ASSERT_EQ(cpu.run(inputs, interleaved), Result::kOk);
      ASSERT_EQ(dsp4.run(inputs, widenedInterleaved), Result::kOk);
      EXPECT_NE(interleaved, expected);
      EXPECT_EQ(std::vector<float>(interleaved.begin(), interleaved.end()), widenedInterleaved);
      Kivo_Net_SetOutputLayout(cpu.handle(), 0, Layout::kNchw);
      Kivo_Net_SetOutputLayout(dsp4.handle(), 0, Layout::kNchw);
    }
    Kivo_Net_SetOutputDataType(dsp4.handle(), 0, QenN_DataType::kUint8);

    // Smaller inputs reach the DSP at once, and the output's dims come back from it.
    const Dims smaller{2, 1, 2, 5};
    ASSERT_EQ(cpu.reshape(smaller, count), Result::kOk);
    ASSERT_EQ(dsp4.reshape(smaller, count), Result::kOk);
    std::vector<uint8_t> expectedSmall(bytes * 2 / 3), actualSmall(bytes * 2 / 3, 0xEE);
    ASSERT_EQ(cpu.run(inputs, expectedSmall), Result::kOk);
    ASSERT_EQ(dsp4.run(inputs, actualSmall), Result::kOk);
    EXPECT_EQ(actualSmall, expectedSmall);
    std::array<int32_t, 6> dims{};
    ASSERT_EQ(Kivo_Net_GetOutputShape(dsp4.handle(), 0, dims.data(), 6), 4U);
    EXPECT_EQ(dims, (std::array<int32_t, 6>{2, std::max(count, 2), 2, 5, 0, 0}));
  }
}

// The method is chosen by the larger side: one input with two outputs is not the one-to-one call,
// and nine outputs are more than any call carries.
TEST(HvxNet, OneInputWithSeveralOutputsTakesACallWithRoomForThemAll) {
  const Dsp dsp;
  const auto sizeOf = fastRpc<int (*)(void*)>("double_size_of");
  ASSERT_TRUE(sizeOf);
  const auto inputs = inputsOf(1, 13);
  for (const int count : {2, 9}) {
    SCOPED_TRACE(count);
    Net cpu(fanningNet(count, QenN_DeviceCode::kCpu));
    Net net(fanningNet(count, QenN_DeviceCode::kHexagonDsp));
    ASSERT_EQ(cpu.created(), Result::kOk);
    ASSERT_EQ(net.created(), Result::kOk);
    // Each record once live and once as the copy taken at creation, which follows the live ones.
    const auto& handle = reinterpret_cast<const QenN_HvxHandle&>(*net.handle());
    EXPECT_EQ(sizeOf(handle.table), (1 + count) * 128);
    EXPECT_EQ(handle.created, handle.table + 1 + count);

    const size_t bytes = outputBytes(1);
    std::vector<std::vector<uint8_t>> expected(count, std::vector<uint8_t>(bytes));
    std::vector<std::vector<uint8_t>> actual(count, std::vector<uint8_t>(bytes, 0xEE));
    Kivo_Net_SetInputData(cpu.handle(), 0, inputs[0].data());
    Kivo_Net_SetInputData(net.handle(), 0, inputs[0].data());
    for (int j = 0; j < count; ++j) {
      Kivo_Net_SetOutputData(cpu.handle(), static_cast<uint32_t>(j), expected[j].data());
      Kivo_Net_SetOutputData(net.handle(), static_cast<uint32_t>(j), actual[j].data());
    }
    ASSERT_EQ(Kivo_Net_Forward(cpu.handle(), nullptr), Result::kOk);
    if (count > 8) {
      EXPECT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kUnsupported);
      EXPECT_EQ(actual,
                std::vector<std::vector<uint8_t>>(count, std::vector<uint8_t>(bytes, 0xEE)));
      continue;
    }
    ASSERT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
    EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")() >> 24, 5U);
    EXPECT_EQ(actual, expected);
  }
}

TEST(HvxNet, ForwardsThatAreRefusedLeaveTheNetIdle) {
  const Dsp dsp;
  Net nine(joiningNet(9, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(nine.created(), Result::kOk);
  std::vector<uint8_t> output(outputBytes(9));
  const auto inputs = inputsOf(9, 3);
  EXPECT_EQ(nine.run(inputs, output), Result::kUnsupported);
  EXPECT_EQ(nine.run(inputs, output), Result::kUnsupported);  // not 1000: the flag is clear

  // Floats come back only from an 8-bit output; a net that declares float ones refuses them.
  Net floats(joiningNet(2, QenN_DeviceCode::kHexagonDsp, false));
  ASSERT_EQ(floats.created(), Result::kOk);
  std::vector<float> values(outputBytes(2));
  const auto two = inputsOf(2, 3);  // bound until the net is gone
  EXPECT_EQ(floats.run(two, values), Result::kUnsupported);

  QenN_OptionBlock option{};
  ASSERT_EQ(Kivo_Option_SetRunFlag(&option), Result::kOk);
  EXPECT_EQ(Kivo_Net_Forward(floats.handle(), &option), Result::kUnsupported);
  EXPECT_EQ(Kivo_Net_Forward(floats.handle(), nullptr), Result::kUnsupported);
}

// The external buffer is sent once, refreshed by the DSP on each read and converted into the
// caller's; here the skeleton is scripted, so the DSP's block stays as the caller made it.
TEST(HvxNet, AnExternalBufferIsKeptAndReadBack) {
  const Dsp dsp;
  Net net(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(net.created(), Result::kOk);
  std::vector<uint8_t> caller(256);
  EXPECT_EQ(Kivo_Net_ReadExtBuffer(net.handle(), caller.data(), nullptr), Result::kUnsupported);

  skeleton<void (*)(int)>("skel_serve")(0);
  std::vector<uint8_t> external(256);  // no items: both blocks say so, and nothing converts
  const auto length = reinterpret_cast<void*>(uintptr_t{256});
  auto* record = reinterpret_cast<QenN_ExternalBuffer*>(external.data());
  // A buffer the DSP refused, or one of no bytes, is not kept: nothing is read back.
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(6, nullptr, 0);
  EXPECT_EQ(Kivo_Net_SetExtBuffer(net.handle(), record, length), static_cast<Result>(6));
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(0, nullptr, 0);
  for (void* const given : {length, static_cast<void*>(nullptr)}) {
    if (given == nullptr) {
      EXPECT_EQ(Kivo_Net_SetExtBuffer(net.handle(), record, given), Result::kOk);
    }
    EXPECT_EQ(Kivo_Net_ReadExtBuffer(net.handle(), caller.data(), nullptr), Result::kUnsupported);
    EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")(), 0x09020100U);  // nothing read
  }
  EXPECT_EQ(Kivo_Net_SetExtBuffer(net.handle(),
                                  reinterpret_cast<QenN_ExternalBuffer*>(external.data()), length),
            Result::kOk);
  EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")(), 0x09020100U);
  EXPECT_EQ(Kivo_Net_ReadExtBuffer(net.handle(), caller.data(), nullptr), Result::kUnsupported);
  EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")(), 0x0A020200U);
  EXPECT_EQ(Kivo_Net_SetExtMode(net.handle(), 3), Result::kOk);
  EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")(), 0x0B010100U);

  // A refused read passes the DSP's result on.
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(6, nullptr, 0);
  EXPECT_EQ(Kivo_Net_ReadExtBuffer(net.handle(), caller.data(), nullptr), static_cast<Result>(6));
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(0x4E53, nullptr, 0);
  skeleton<void (*)(int)>("skel_serve")(1);
}

TEST(HvxNet, AHeldForwardMakesAnotherReturnBusyWhileASecondNetRuns) {
  const Dsp dsp;
  Net held(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  Net other(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(held.created(), Result::kOk);
  ASSERT_EQ(other.created(), Result::kOk);
  const auto inputs = inputsOf(1, 5);
  const size_t bytes = outputBytes(1);

  skeleton<void (*)()>("skel_hold_next")();
  std::vector<uint8_t> heldOutput(bytes), otherOutput(bytes), busyOutput(bytes, 0xEE);
  Result heldResult = Result::kNoMemory;
  std::thread running([&] { heldResult = held.run(inputs, heldOutput); });
  skeleton<void (*)()>("skel_wait_held")();

  testing::internal::CaptureStdout();
  EXPECT_EQ(held.run(inputs, busyOutput), kDspBusy);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "QenN_RPC_HVX_forward: net is used in another thread\n");
  EXPECT_EQ(busyOutput, std::vector<uint8_t>(bytes, 0xEE));
  EXPECT_EQ(other.run(inputs, otherOutput), Result::kOk);

  skeleton<void (*)()>("skel_release")();
  running.join();
  EXPECT_EQ(heldResult, Result::kOk);
  EXPECT_EQ(heldOutput, otherOutput);
  EXPECT_EQ(held.run(inputs, heldOutput), Result::kOk);  // idle again
}

// An input's shape takes a fifth dim only in the volume layouts; elsewhere it stops at four.
TEST(HvxNet, AShapeTakesAFifthDimOnlyInAVolumeLayout) {
  const Dsp dsp;
  Net net(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(net.created(), Result::kOk);
  const std::array volume{2, 1, 2, 5, 7};
  std::array<int32_t, 6> dims{};
  static_cast<void>(Kivo_Net_SetInputShape(net.handle(), 0, volume.data()));
  EXPECT_EQ(Kivo_Net_GetInputShape(net.handle(), 0, dims.data(), 6), 4U);
  Kivo_Net_SetInputLayout(net.handle(), 0, Layout::kNcdhw);
  static_cast<void>(Kivo_Net_SetInputShape(net.handle(), 0, volume.data()));
  EXPECT_EQ(Kivo_Net_GetInputShape(net.handle(), 0, dims.data(), 6), 5U);
  EXPECT_EQ(dims[4], 7);
}

// The table starts from the image's Input layers and the tensors its Output layers read; a shape
// stops at its first value below 1, and a shape the DSP cannot report is none.
TEST(HvxNet, RecordsComeFromTheImageAndShapesFromTheDsp) {
  const Dsp dsp;
  writer::Model model = joiningNet(1, QenN_DeviceCode::kHexagonDsp);
  QenN_Net& image = *reinterpret_cast<QenN_Net*>(model.image.data());
  auto& input = image[QenN_FindInput(&image, 0).as<QenN_InputLayer>()];
  input.scale = 0.25F;
  input.zeroPoint = 3;
  // An output's quantisation is the tensor's that its layer reads.
  auto& output = image[QenN_FindOutput(&image, 0).as<QenN_OutputLayer>()];
  QenN_Tensor& read = *TensorList(image, output.base.inputs).find(0);
  read.scale = 0.5F;
  read.zeroPoint = 7;
  Net net(model);
  ASSERT_EQ(net.created(), Result::kOk);
  EXPECT_EQ(Kivo_Net_GetInputScale(net.handle(), 0), 0.25F);
  EXPECT_EQ(Kivo_Net_GetInputZeroPoint(net.handle(), 0), 3U);
  EXPECT_EQ(Kivo_Net_GetOutputScale(net.handle(), 0), 0.5F);
  EXPECT_EQ(Kivo_Net_GetOutputZeroPoint(net.handle(), 0), 7U);
  EXPECT_EQ(Kivo_Net_GetInputScale(net.handle(), 1), 1.0F);
  EXPECT_EQ(Kivo_Net_GetOutputScale(net.handle(), 1), 1.0F);
  EXPECT_EQ(Kivo_Net_GetOutputZeroPoint(net.handle(), 1), 0U);

  std::array<int32_t, 6> dims{};
  EXPECT_EQ(Kivo_Net_SetInputShape(net.handle(), 0, std::array{1, 1, 0, 4}.data()), Result::kOk);
  EXPECT_EQ(Kivo_Net_GetInputShape(net.handle(), 0, dims.data(), 6), 4U);
  EXPECT_EQ(dims, (std::array<int32_t, 6>{1, 1, kPiece.h, kPiece.w, 0, 0}));

  skeleton<void (*)(int)>("skel_serve")(0);
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(9, nullptr, 0);
  EXPECT_EQ(Kivo_Net_GetOutputShape(net.handle(), 0, dims.data(), 6), 0U);
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(0x4E53, nullptr, 0);
  skeleton<void (*)(int)>("skel_serve")(1);
}

TEST(HvxNet, FailedCreatesHoldNothing) {
  const writer::Model model = joiningNet(1, QenN_DeviceCode::kHexagonDsp);
  std::vector<std::byte> image = model.image;
  std::vector<std::byte> params = model.params;
  std::vector<std::byte> workspace(64);
  QenN_Net* net = &*reinterpret_cast<QenN_Net*>(image.data());
  {
    // No FastRPC: nothing can be allocated.
    const System none({.support = accel::kAbsent,
                       .fastRpc = accel::kAbsent,
                       .vendorVpu = accel::kAbsent,
                       .vpu = accel::kAbsent,
                       .vendorIonMtk = accel::kAbsent,
                       .ionMtk = accel::kAbsent,
                       .ion = accel::kAbsent});
    EXPECT_EQ(
        Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                        static_cast<uint32_t>(params.size()), nullptr, 0, nullptr),
        Result::kNoMemory);
    EXPECT_EQ(net, nullptr);
  }
  // FastRPC without a call that a DSP net needs: refused before anything is allocated.
  for (const char* missing : {"rpcmem_free", "remote_handle64_open", "remote_handle64_invoke"}) {
    SCOPED_TRACE(missing);
    const std::string library = accel::kDoubles + "/libcdsprpc_without_" + missing + ".so";
    accel::AcceleratorLibraryNames names = accel::fastRpcOnly();
    names.fastRpc = library.c_str();
    const System partial(names);
    ASSERT_TRUE(accel::fastRpcLoaded());
    net = &*reinterpret_cast<QenN_Net*>(image.data());
    EXPECT_EQ(
        Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                        static_cast<uint32_t>(params.size()), nullptr, 0, nullptr),
        Result::kNoMemory);
    EXPECT_EQ(net, nullptr);
    EXPECT_EQ(System::control<int (*)()>(library, "double_live")(), 0);
  }
  EXPECT_EQ(Kivo_Net_Query(image.data(), kQueryCapability1), 101U);
  const Dsp dsp;
  net = &*reinterpret_cast<QenN_Net*>(image.data());
  EXPECT_EQ(Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                            static_cast<uint32_t>(params.size()), workspace.data(), 64, nullptr),
            Result::kBadArgument);
  EXPECT_EQ(net, nullptr);

  // The skeleton's refusal is passed on, and the table is freed.
  skeleton<void (*)(int)>("skel_serve")(0);
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(9, nullptr, 0);
  net = &*reinterpret_cast<QenN_Net*>(image.data());
  EXPECT_EQ(Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                            static_cast<uint32_t>(params.size()), nullptr, 0, nullptr),
            static_cast<Result>(9));
  EXPECT_EQ(net, nullptr);
  skeleton<void (*)(int, const void*, size_t)>("skel_answer")(0x4E53, nullptr, 0);
  skeleton<void (*)(int)>("skel_serve")(1);
}

TEST(HvxNet, ParametersTravelInOneWordAndWiderOnesAreRefused) {
  const Dsp dsp;
  Net net(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(net.created(), Result::kOk);
  const auto calls = skeleton<int (*)()>("skel_calls");
  const int before = calls();
  const std::array<uint8_t, 16> wide{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // An element size of 15 does not fit the word: nothing is sent.
  EXPECT_EQ(Kivo_Net_SetParamById(net.handle(), 3, wide.data(), static_cast<QenN_DataType>(0x2F)),
            Result::kBadArgument);
  // Nor does one of 9, the first that is too wide.
  EXPECT_EQ(Kivo_Net_SetParamById(net.handle(), 3, wide.data(), static_cast<QenN_DataType>(0x29)),
            Result::kBadArgument);
  EXPECT_EQ(calls(), before);

  // A byte goes in the low byte of a zeroed word; the CPU net has no such id and ignores it.
  const uint8_t value = 0xA5;
  EXPECT_EQ(Kivo_Net_SetParamById(net.handle(), 3, &value, QenN_DataType::kUint8), Result::kOk);
  std::vector<uint8_t> sent(32);
  ASSERT_EQ(fastRpc<size_t (*)(int, void*, size_t)>("double_last_bytes")(0, sent.data(), 32), 32U);
  hvx::ParameterArgs args{};
  std::memcpy(&args, sent.data(), sizeof args);
  EXPECT_EQ(args.id, 3U);
  EXPECT_EQ(args.value, 0xA5U);
  EXPECT_EQ(args.dataType, 49U);

  // Eight bytes fill the word; a type of no bytes sends a zero word and needs no value.
  EXPECT_EQ(Kivo_Net_SetParamById(net.handle(), 4, wide.data(), static_cast<QenN_DataType>(0x18)),
            Result::kOk);
  ASSERT_EQ(fastRpc<size_t (*)(int, void*, size_t)>("double_last_bytes")(0, sent.data(), 32), 32U);
  std::memcpy(&args, sent.data(), sizeof args);
  EXPECT_EQ(args.value, 0x0807060504030201U);
  EXPECT_EQ(Kivo_Net_SetParamById(net.handle(), 5, nullptr, static_cast<QenN_DataType>(0x10)),
            Result::kOk);
  ASSERT_EQ(fastRpc<size_t (*)(int, void*, size_t)>("double_last_bytes")(0, sent.data(), 32), 32U);
  std::memcpy(&args, sent.data(), sizeof args);
  EXPECT_EQ(args.id, 5U);
  EXPECT_EQ(args.value, 0U);
}

TEST(HvxNet, ABufferLongerThanAWordIsRefusedUnsent) {
  const Dsp dsp;
  Net net(joiningNet(1, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(net.created(), Result::kOk);
  const auto calls = skeleton<int (*)()>("skel_calls");
  const int before = calls();
  // 2 x 3 rows padded to 2^30 floats each: 24 GiB.
  Kivo_Net_SetInputAlign(net.handle(), 0, std::array{1 << 30, 1, 1, 1}.data());
  std::vector<uint8_t> output(outputBytes(1));
  EXPECT_EQ(net.run(inputsOf(1, 1), output), Result::kBadArgument);
  EXPECT_EQ(calls(), before);
}

// The DSP writes the table back when it reports shapes; whatever else it wrote there is undone.
TEST(HvxNet, ATableWrittenBackKeepsOnlyItsDims) {
  const Dsp dsp;
  Net cpu(joiningNet(2, QenN_DeviceCode::kCpu));
  Net net(joiningNet(2, QenN_DeviceCode::kHexagonDsp));
  ASSERT_EQ(net.created(), Result::kOk);
  const auto inputs = inputsOf(2, 11);
  std::vector<uint8_t> expected(outputBytes(2)), actual(expected);
  ASSERT_EQ(cpu.run(inputs, expected), Result::kOk);
  ASSERT_EQ(net.run(inputs, actual), Result::kOk);

  skeleton<void (*)(int)>("skel_scribble")(1);
  std::array<int32_t, 5> dims{};
  EXPECT_EQ(Kivo_Net_GetOutputShape(net.handle(), 0, dims.data(), 5), 4U);
  EXPECT_EQ(Kivo_Net_GetOutputScale(net.handle(), 0), 1.0F);
  // An index that names no input still sends the table.
  EXPECT_EQ(Kivo_Net_SetInputShape(net.handle(), 7, std::array{9, 9, 9, 9}.data()), Result::kOk);
  EXPECT_EQ(fastRpc<uint32_t (*)()>("double_last_scalars")(), 0x08020200U);
  skeleton<void (*)(int)>("skel_scribble")(0);
  std::fill(actual.begin(), actual.end(), 0xEE);
  ASSERT_EQ(net.run(inputs, actual), Result::kOk);
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace zephyl::nn

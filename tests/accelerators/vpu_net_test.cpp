// Nets written for the VPU, in ION buffers, run through the VPU library's double, which runs the
// shipped image on this engine's CPU: what comes back must be what the CPU gives.
#include "nn/engine/vpu_net.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "accelerators/accelerator_system.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/shape.h"
#include "nn/kivo.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn {
namespace {

using accel::System;

// Two batches of one channel, 3 by 5: 30 floats. With a single channel per input, the channel
// count of the joined output equals the number of values joined.
constexpr Dims kPiece{2, 1, 3, 5};

// Function cannot be deduced, so the caller spells out the whole pointer type. The name is only a
// string, so the compiler cannot notice when that type differs from the function found under it.
template <class Function>
Function vpu(const char* name) {
  return System::control<Function>(accel::kVpu, name);
}

// A net that joins its inputs along the channels, written for `device`.
writer::Model joiningNet(int inputs, QenN_DeviceCode device) {
  writer::Graph graph;
  std::vector<writer::Value> values;
  for (int i = 0; i < inputs; ++i) values.push_back(graph.input(kPiece));
  // Keeps the join at two values or more, so one input gives two output channels. The other size
  // helpers here count with the same minimum of two.
  if (inputs == 1) values.push_back(values.front());  // one input, joined with itself
  graph.output(graph.add(writer::Concat{}, values));
  writer::Model model = writer::write(graph);
  // The image begins with its QenN_Net header, so the device is set by writing into the finished
  // bytes. Nets for the CPU and the VPU thus come from the same graph and the same writer call.
  reinterpret_cast<QenN_Net*>(model.image.data())->device = device;
  return model;
}

// Five inputs give 30 * 5 = 150 floats. One input gives 30 * 2 = 60, because joiningNet joins it
// with itself.
size_t outputFloats(int inputs) {
  return static_cast<size_t>(kPiece.elements()) * static_cast<size_t>(std::max(inputs, 2));
}

std::vector<float> valuesOf(uint32_t seed) {
  return test::randomValues(static_cast<size_t>(kPiece.elements()), seed);
}

// A shared buffer of the registry, freed at the end.
class Shared {
 public:
  explicit Shared(size_t bytes)
      : bytes_(bytes), address_(accel::dsp_malloc(static_cast<uint32_t>(bytes))) {}
  // Each object owns its address alone. A copy would hand the same address to dsp_free twice.
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() { accel::dsp_free(address_); }
  // T only chooses the pointer type. size() counts bytes whatever T is, so a buffer of floats must
  // be indexed by a float count kept elsewhere.
  template <class T = std::byte>
  T* data() const {
    return static_cast<T*>(address_);
  }
  size_t size() const { return bytes_; }

 private:
  size_t bytes_;
  void* address_;
};

// Covers the whole buffer as the host sees it. Comparing it with the digest the double reports
// shows whether both sides hold the same bytes, without the double handing its view back.
uint64_t digestOf(const Shared& buffer) {
  uint64_t digest = 14695981039346656037ULL;  // 64-bit FNV-1a, as the double takes it
  for (size_t i = 0; i < buffer.size(); ++i) {
    digest = (digest ^ buffer.data<uint8_t>()[i]) * 1099511628211ULL;
  }
  return digest;
}

// What the VPU's double leaves in the image header's reserved word: its count of runs.
int stampOf(const Shared& image) { return static_cast<int>(image.data<QenN_Net>()->reserved); }

// Runs the same net twice, once through a CPU handle and once through a VPU handle, on the same
// input buffers, first at full size and then after a reshape. The CPU result is the expected
// value, so no numbers are written down here.
TEST(VpuNet, GivesTheCpusValuesWithOneTwoFiveAndEightInputs) {
  // Declared before the shared buffers, so it is destroyed after them and dsp_free still runs with
  // this system in place.
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  for (const int count : {1, 2, 5, 8}) {
    SCOPED_TRACE(count);
    const writer::Model model = joiningNet(count, QenN_DeviceCode::kMediaTekVpu);
    // The image and the weights go into buffers from the registry, each of exactly the model's
    // size, because those sizes are also passed to the create.
    Shared image(model.image.size()), params(model.params.size());
    // The floor of 64 bytes keeps the buffer from being empty even when the net asks for no
    // workspace, so there are bytes for the digest to judge.
    Shared workspace(
        std::max<uint64_t>(Kivo_Net_Query(model.image.data(), kQueryWorkspaceSize), 64));
    std::memcpy(image.data(), model.image.data(), image.size());
    std::memcpy(params.data(), model.params.data(), params.size());
    // What the host leaves in the workspace reaches the VPU only through a flush.
    std::fill_n(workspace.data<uint8_t>(), workspace.size(), uint8_t{0x5A});

    // The CPU's answer, from the same image.
    writer::Model cpuModel = joiningNet(count, QenN_DeviceCode::kCpu);
    std::vector<std::byte> cpuWorkspace(workspace.size() + 16);
    QenN_Net* cpu = nullptr;
    ASSERT_EQ(
        Kivo_Net_Create(&cpu, cpuModel.image.data(), static_cast<uint32_t>(cpuModel.image.size()),
                        cpuModel.params.data(), static_cast<uint32_t>(cpuModel.params.size()),
                        cpuWorkspace.data(), static_cast<uint32_t>(cpuWorkspace.size()), nullptr),
        Result::kOk);
    QenN_Net* net = nullptr;
    ASSERT_EQ(Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()),
                              params.data(), static_cast<uint32_t>(params.size()), workspace.data(),
                              static_cast<uint32_t>(workspace.size()), nullptr),
              Result::kOk);
    ASSERT_NE(static_cast<void*>(net), image.data());  // a handle of its own
    // The create must already have made the 0x5A bytes visible to the double, or its digest would
    // differ from the host's.
    EXPECT_EQ(vpu<uint64_t (*)()>("vpu_double_workspace_digest")(), digestOf(workspace));

    std::vector<std::unique_ptr<Shared>> inputs;
    for (int i = 0; i < count; ++i) {
      // Each input has its own seed, 30, 31 and so on, so inputs bound in the wrong order or bound
      // twice would show in the joined output.
      const std::vector<float> values = valuesOf(static_cast<uint32_t>(30 + i));
      inputs.push_back(std::make_unique<Shared>(values.size() * sizeof(float)));
      std::memcpy(inputs.back()->data(), values.data(), inputs.back()->size());
      Kivo_Net_SetInputData(cpu, static_cast<uint32_t>(i), inputs.back()->data());
      Kivo_Net_SetInputData(net, static_cast<uint32_t>(i), inputs.back()->data());
    }
    std::vector<float> expected(outputFloats(count));
    Shared output(expected.size() * sizeof(float));
    Kivo_Net_SetOutputData(cpu, 0, expected.data());
    Kivo_Net_SetOutputData(net, 0, output.data());
    // A second pattern, written after the create. A digest left from the 0x5A bytes cannot pass
    // the check below, so the forward has to pass the workspace on again.
    std::fill_n(workspace.data<uint8_t>(), workspace.size(), uint8_t{0xA5});
    ASSERT_EQ(Kivo_Net_Forward(cpu, nullptr), Result::kOk);
    ASSERT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);
    // Compared for exact equality, with no tolerance: both handles are expected to compute the
    // very same floats.
    EXPECT_EQ(std::vector<float>(output.data<float>(), output.data<float>() + expected.size()),
              expected);
    EXPECT_EQ(vpu<uint64_t (*)()>("vpu_double_workspace_digest")(), digestOf(workspace));
    // The VPU writes the shared image as it runs; the host sees it after the forward.
    EXPECT_EQ(stampOf(image), vpu<int (*)()>("vpu_double_runs")());
    // An index behind the inputs names no buffer: the output stays the one given.
    Kivo_Net_SetInputData(net, static_cast<uint32_t>(count), inputs.front()->data());

    // Smaller inputs: the VPU reads the new shapes from the shared image.
    for (int i = 0; i < count; ++i) {
      // Both handles get the new shape, with the height going from 3 to 2, and keep the buffers
      // bound before. Each input now uses 20 of its 30 floats.
      for (QenN_Net* each : {cpu, net}) {
        ASSERT_EQ(
            Kivo_Net_SetInputShape(each, static_cast<uint32_t>(i), std::array{2, 1, 2, 5}.data()),
            Result::kOk);
      }
    }
    // NaN equals nothing, itself included, so an element that a run leaves unwritten fails the
    // comparison even if both sides missed it. Without this, values from the first run could pass
    // for new ones.
    std::fill(expected.begin(), expected.end(), NAN);
    std::fill_n(output.data<float>(), expected.size(), NAN);
    ASSERT_EQ(Kivo_Net_Forward(cpu, nullptr), Result::kOk);
    ASSERT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);
    // Two rows of three remain. With five inputs that is 150 * 2 / 3 = 100 floats, which is 2 * 5
    // * 2 * 5. What lies behind them is not compared.
    const size_t smaller = expected.size() * 2 / 3;
    EXPECT_EQ(std::vector<float>(output.data<float>(), output.data<float>() + smaller),
              std::vector<float>(expected.begin(), expected.begin() + smaller));

    std::array<int32_t, 6> dims{};
    // The return value is the number of dims, four here, and the two places left over in the array
    // stay zero.
    EXPECT_EQ(Kivo_Net_GetOutputShape(net, 0, dims.data(), 6), 4U);
    EXPECT_EQ(dims, (std::array<int32_t, 6>{2, std::max(count, 2), 2, 5, 0, 0}));
    EXPECT_EQ(stampOf(image), vpu<int (*)()>("vpu_double_runs")());  // and after a query
    // Room for a single dim gives 0, not a shortened shape. Room for three does give three, as a
    // later test shows.
    EXPECT_EQ(Kivo_Net_GetOutputShape(net, 0, dims.data(), 1), 0U);
    // The net has one output, so index 1 is out of range and is answered with 0 dims.
    EXPECT_EQ(Kivo_Net_GetOutputShape(net, 1, dims.data(), 6), 0U);

    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
    EXPECT_EQ(Kivo_Net_Destroy(cpu), Result::kOk);
    // Checked inside the loop, once both handles are destroyed, so a handle left over is reported
    // under the input count that caused it.
    EXPECT_EQ(vpu<int (*)()>("vpu_double_live")(), 0);
  }
  QenN_Version version{};
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kMediaTekVpu, &version), Result::kOk);
  QenN_Version engine{};
  Kivo_GetVersion(&engine);
  // The version that comes back through the VPU must equal this engine's own, since the double
  // runs the image on the same engine.
  EXPECT_EQ(version, engine);
}

TEST(VpuNet, WithoutTheLibrariesNoRequestIsMade) {
  const System none({.support = accel::kAbsent,
                     .fastRpc = accel::kAbsent,
                     .vendorVpu = accel::kAbsent,
                     .vpu = accel::kAbsent,
                     .vendorIonMtk = accel::kAbsent,
                     .ionMtk = accel::kAbsent,
                     .ion = accel::kAbsent});
  writer::Model model = joiningNet(1, QenN_DeviceCode::kMediaTekVpu);
  // Ordinary memory is enough here, because the create is expected to give up before a request
  // goes out.
  std::vector<std::byte> workspace(256);
  QenN_Net* net = nullptr;
  EXPECT_EQ(Kivo_Net_Create(&net, model.image.data(), static_cast<uint32_t>(model.image.size()),
                            model.params.data(), static_cast<uint32_t>(model.params.size()),
                            workspace.data(), 256, nullptr),
            kVpuRequestNotRun);
  EXPECT_EQ(net, nullptr);
  // A null version is accepted as a plain question whether the VPU answers. The result is the same
  // code as for a create, not an argument error.
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kMediaTekVpu, nullptr), kVpuRequestNotRun);
}

TEST(VpuNet, RequestsThatCannotRunGiveOneHundred) {
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  // One input more than the largest net the first test runs. The create still works with nine; it
  // is the forward that gives up.
  const writer::Model model = joiningNet(9, QenN_DeviceCode::kMediaTekVpu);
  Shared image(model.image.size()), params(model.params.size()), workspace(256);
  std::memcpy(image.data(), model.image.data(), image.size());
  std::memcpy(params.data(), model.params.data(), params.size());
  // Each call starts from a fresh null handle and returns it beside the result, so the caller can
  // see whether a failed create left something in it.
  const auto create = [&](void* space) {
    QenN_Net* net = nullptr;
    const Result result =
        Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                        static_cast<uint32_t>(params.size()), space, 256, nullptr);
    return std::pair{result, net};
  };
  // The null workspace comes with a size of 256, so it is the pointer that is turned down, and
  // with another code than a request that did not run.
  EXPECT_EQ(create(nullptr).first, Result::kBadArgument);

  // A load that does not run leaves nothing to destroy.
  vpu<void (*)(int)>("vpu_double_refuse_runs")(1);
  const auto refused = create(workspace.data());
  EXPECT_EQ(refused.first, kVpuRequestNotRun);
  EXPECT_EQ(refused.second, nullptr);
  // The refusal stays on until it is switched off. Left on, it would make the next create fail
  // too.
  vpu<void (*)(int)>("vpu_double_refuse_runs")(0);

  // Nine inputs are never sent.
  const auto [result, net] = create(workspace.data());
  ASSERT_EQ(result, Result::kOk);
  // Read after the create, which may have added runs of its own, so the comparison below concerns
  // the forward alone.
  const int runs = vpu<int (*)()>("vpu_double_runs")();
  EXPECT_EQ(Kivo_Net_Forward(net, nullptr), kVpuRequestNotRun);
  EXPECT_EQ(vpu<int (*)()>("vpu_double_runs")(), runs);
  EXPECT_EQ(Kivo_Net_GetOutputScale(net, 1), 1.0F);  // behind the one output
  EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  EXPECT_EQ(vpu<int (*)()>("vpu_double_live")(), 0);
}

// A net of one input, loaded on the VPU, with its buffers bound.
class LoadedNet {
 public:
  // ASSERT macros cannot be used in a constructor, so the result of the create is kept and each
  // test checks created() before it uses net(). Nothing is written to the input buffer, so tests
  // built on this judge results and shapes, not output values.
  LoadedNet()
      : model_(joiningNet(1, QenN_DeviceCode::kMediaTekVpu)),
        image_(model_.image.size()),
        params_(model_.params.size()),
        workspace_(256),
        input_(valuesOf(1).size() * sizeof(float)),
        output_(outputFloats(1) * sizeof(float)) {
    std::memcpy(image_.data(), model_.image.data(), image_.size());
    std::memcpy(params_.data(), model_.params.data(), params_.size());
    created_ =
        Kivo_Net_Create(&net_, image_.data(), static_cast<uint32_t>(image_.size()), params_.data(),
                        static_cast<uint32_t>(params_.size()), workspace_.data(), 256, nullptr);
    // After a failed create there is no handle to bind buffers to.
    if (created_ == Result::kOk) {
      Kivo_Net_SetInputData(net_, 0, input_.data());
      Kivo_Net_SetOutputData(net_, 0, output_.data());
    }
  }
  LoadedNet(const LoadedNet&) = delete;
  LoadedNet& operator=(const LoadedNet&) = delete;
  // The body runs before the members are destroyed, so the net is gone before its image, weights
  // and workspace are freed.
  ~LoadedNet() {
    if (created_ == Result::kOk) {
      EXPECT_EQ(Kivo_Net_Destroy(net_), Result::kOk);
    }
  }
  Result created() const { return created_; }
  QenN_Net* net() const { return net_; }

 private:
  // Must stay in front of the buffers: members are initialised in the order of declaration, and
  // image_ and params_ take their sizes from it.
  writer::Model model_;
  Shared image_, params_, workspace_, input_, output_;
  QenN_Net* net_ = nullptr;
  Result created_ = Result::kOk;
};

TEST(VpuNet, RunsWithTheWeightsTheParamBlockHoldsNow) {
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  // Scale and bias come from neighbouring seeds, 3 and 4 for the first model, 7 and 8 for the
  // second. The graphs are alike, so only the weights and the device differ.
  const auto scaling = [](uint32_t seed, QenN_DeviceCode device) {
    writer::Model model =
        writer::write(test::graphOf(writer::Scale{.scale = test::randomValues(1, seed),
                                                  .bias = test::randomValues(1, seed + 1)},
                                    {kPiece}));
    reinterpret_cast<QenN_Net*>(model.image.data())->device = device;
    return model;
  };
  const writer::Model first = scaling(3, QenN_DeviceCode::kMediaTekVpu);
  const writer::Model second = scaling(7, QenN_DeviceCode::kCpu);
  // The second weights are later copied over the first, with the first's size as the length, so
  // the sizes must agree for the copy to stay within both.
  ASSERT_EQ(first.params.size(), second.params.size());
  Shared image(first.image.size()), params(first.params.size()), workspace(256);
  std::memcpy(image.data(), first.image.data(), image.size());
  std::memcpy(params.data(), first.params.data(), params.size());
  QenN_Net* net = nullptr;
  ASSERT_EQ(Kivo_Net_Create(&net, image.data(), static_cast<uint32_t>(image.size()), params.data(),
                            static_cast<uint32_t>(params.size()), workspace.data(), 256, nullptr),
            Result::kOk);
  const std::vector<float> values = valuesOf(5);
  // Scaling keeps the shape, so the output takes as many floats as the input, unlike the joining
  // nets.
  Shared input(values.size() * sizeof(float)), output(values.size() * sizeof(float));
  std::memcpy(input.data(), values.data(), input.size());
  Kivo_Net_SetInputData(net, 0, input.data());
  Kivo_Net_SetOutputData(net, 0, output.data());
  // This run uses the old weights. Only after it are they replaced, so a VPU side that kept the
  // weights of its first run would give the wrong values in the second.
  ASSERT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);

  // New weights in place, and the CPU's answer with them.
  std::memcpy(params.data(), second.params.data(), params.size());
  // The create takes the image and the weights as writable memory, and second is const, so the CPU
  // net gets a copy.
  writer::Model cpuModel = second;
  std::vector<std::byte> cpuWorkspace(Kivo_Net_Query(cpuModel.image.data(), kQueryWorkspaceSize) +
                                      16);
  QenN_Net* cpu = nullptr;
  ASSERT_EQ(
      Kivo_Net_Create(&cpu, cpuModel.image.data(), static_cast<uint32_t>(cpuModel.image.size()),
                      cpuModel.params.data(), static_cast<uint32_t>(cpuModel.params.size()),
                      cpuWorkspace.data(), static_cast<uint32_t>(cpuWorkspace.size()), nullptr),
      Result::kOk);
  std::vector<float> expected(values.size());
  Kivo_Net_SetInputData(cpu, 0, input.data());
  Kivo_Net_SetOutputData(cpu, 0, expected.data());
  ASSERT_EQ(Kivo_Net_Forward(cpu, nullptr), Result::kOk);
  ASSERT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);
  // The expected values were computed with the second weights, so they match only if the handle,
  // made with the first ones, picked up the change without being created again.
  EXPECT_EQ(std::vector<float>(output.data<float>(), output.data<float>() + values.size()),
            expected);
  EXPECT_EQ(Kivo_Net_Destroy(cpu), Result::kOk);
  EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
}

TEST(VpuNet, TakesNoMoreDimsThanTheAnswerHoldsOrTheCallerOffers) {
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  const LoadedNet loaded;
  ASSERT_EQ(loaded.created(), Result::kOk);
  const auto countAs = vpu<void (*)(uint32_t)>("vpu_double_shape_count");
  // answered is the count the double is told to report, with 0 leaving the true count of four.
  // count is what the caller must get: the least of the reported count, the seven places and the
  // capacity. For {9, 3, 3} that is min(9, 7, 3) = 3.
  struct Case {
    uint32_t answered;
    uint32_t capacity;
    uint32_t count;
  };
  // The net's output is {2, 2, 3, 5}; the answer has room for seven dims.
  for (const Case& test : {Case{0, 9, 4}, Case{9, 9, 7}, Case{400, 12, 7}, Case{9, 3, 3}}) {
    SCOPED_TRACE(testing::Message() << test.answered << " answered, room for " << test.capacity);
    countAs(test.answered);
    std::array<int32_t, 12> dims;
    // No dim is negative, so -1 marks the places the call did not write.
    dims.fill(-1);
    EXPECT_EQ(Kivo_Net_GetOutputShape(loaded.net(), 0, dims.data(), test.capacity), test.count);
    // Three is the smallest count among the cases, so these are the dims that all of them deliver.
    EXPECT_EQ((std::array{dims[0], dims[1], dims[2]}), (std::array{2, 2, 3}));
    // Starts one place behind the count, because the place at the count itself may hold a closing
    // zero. For {9, 9, 7} that is a zero at 7 and -1 from 8 to 11.
    for (uint32_t k = test.count + 1; k < dims.size(); ++k) EXPECT_EQ(dims[k], -1) << k;
    if (test.count < test.capacity) {
      EXPECT_EQ(dims[test.count], 0);
    }
  }
  // Back to the true count, which the check for four dims below relies on.
  countAs(0);

  // The answer follows a reshape that no run has seen yet.
  ASSERT_EQ(Kivo_Net_SetInputShape(loaded.net(), 0, std::array{2, 1, 2, 5}.data()), Result::kOk);
  std::array<int32_t, 4> dims{};
  EXPECT_EQ(Kivo_Net_GetOutputShape(loaded.net(), 0, dims.data(), 4), 4U);
  EXPECT_EQ(dims, (std::array{2, 2, 2, 5}));
}

TEST(VpuNet, WithoutARequestBufferNothingIsSent) {
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  const LoadedNet loaded;
  ASSERT_EQ(loaded.created(), Result::kOk);
  // This switch belongs to the ION library's double, not the VPU's: the failure comes from the
  // allocation, before a request could reach the VPU.
  const auto failAllocation = System::control<void (*)(int)>(accel::kIonMtk, "double_fail_call");
  const auto runs = vpu<int (*)()>("vpu_double_runs");
  // Taken after the net is loaded, so runs made by the load do not count.
  const int before = runs();

  failAllocation(1);  // the request's copy
  EXPECT_EQ(Kivo_Net_Forward(loaded.net(), nullptr), kVpuRequestNotRun);
  failAllocation(1);  // the query's record
  std::array<int32_t, 6> dims{};
  EXPECT_EQ(Kivo_Net_GetOutputShape(loaded.net(), 0, dims.data(), 6), 0U);
  // Set again before each call, so that each of the three requests meets a failure of its own.
  failAllocation(1);
  QenN_Version version{};
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kMediaTekVpu, &version), kVpuRequestNotRun);
  failAllocation(0);
  EXPECT_EQ(runs(), before);
  // With allocation working again the same handle runs, so the failures did not harm the loaded
  // net.
  EXPECT_EQ(Kivo_Net_Forward(loaded.net(), nullptr), Result::kOk);
}

// The family answers queries about an image from its header alone.
TEST(VpuNet, AnswersQueriesAboutAnImage) {
  const writer::Model model = joiningNet(2, QenN_DeviceCode::kMediaTekVpu);
  const uint32_t workspace = reinterpret_cast<const QenN_Net*>(model.image.data())->workspaceSize;
  // Unknown keys are answered with 0, so a workspace size of 0 would not tell a right answer from
  // a key that was not recognised.
  ASSERT_NE(workspace, 0U);
  const std::pair<uint32_t, uint64_t> answers[] = {{kQueryCapability1, 1},
                                                   {kQueryCapability2, 1},
                                                   {kQueryCapability4, 1},
                                                   {0x80000003, 0},
                                                   {kQueryFamilyWorkspaceSize, workspace},
                                                   {0x40000002, 0}};
  // No system is set up and no net is created; the image bytes alone are enough for
  // Kivo_Net_Query.
  for (const auto& [key, answer] : answers) {
    EXPECT_EQ(Kivo_Net_Query(model.image.data(), key), answer) << std::hex << key;
  }
}

TEST(VpuNet, GivesNoVersionWhenTheQueryDidNotAnswer) {
  const System system(accel::mtkOnly());
  ASSERT_TRUE(accel::mtkLoaded());
  const QenN_Version untouched{};
  const auto refuseRuns = vpu<void (*)(int)>("vpu_double_refuse_runs");
  const auto silent = vpu<void (*)(int)>("vpu_double_silent_version");
  // Two ways to get no version: the request is refused, or it runs but the double fills nothing
  // in. The second succeeds as a run, so it can only be noticed from the record that comes back.
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "the request did not run" : "the preset came back");
    refuseRuns(refused ? 1 : 0);
    // The opposite of the switch above, so each pass has one cause of failure and not both.
    silent(refused ? 0 : 1);
    QenN_Version version{};
    EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kMediaTekVpu, &version), kVpuRequestNotRun);
    // The caller's struct must keep its initial value, so a failed query cannot pass for a
    // version.
    EXPECT_EQ(version, untouched);
  }
  refuseRuns(0);
  // With both switches off the query works again, and a null version then gives kOk.
  silent(0);
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kMediaTekVpu, nullptr), Result::kOk);
}

}  // namespace
}  // namespace zephyl::nn

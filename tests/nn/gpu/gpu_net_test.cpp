#include <gmock/gmock.h>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/pooling.h"
#include "nn/engine/partial_run.h"
#include "nn/gpu/disguised_device.h"
#include "nn/gpu/opencl/device_memory.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

constexpr Dims kInput = {1, 2, 6, 7};

// Two branches: output 0 is a padded convolution, output 1 a pooling.
writer::Graph branchingGraph() {
  writer::Graph graph;
  const writer::Value input = graph.input(kInput);
  graph.output(graph.add(writer::Convolution{.outputs = 3,
                                             .kernel = {3, 3},
                                             .padMode = PadMode::kSame,
                                             .weights = randomValues(54, 1)},
                         input));
  graph.output(
      graph.add(writer::Pooling{.type = PoolType::kAverage, .window = {2, 2, 2, 2}}, input));
  return graph;
}

writer::Model branchingModel(uint32_t featureLevel = 2) {
  const Backend backend = openCl(kBufferFloat);
  backend.select();
  writer::Target target = backend.target;
  target.featureLevel = featureLevel;
  return write(branchingGraph(), target);
}

struct ObjectCounts {
  int alive = 0;
  int created = 0;
  int failing = -1;  // the number of the creation that is to fail

  auto creation() {
    return [this](auto driver, auto... arguments) {
      const auto object = created++ == failing ? nullptr : driver(arguments...);
      alive += object != nullptr ? 1 : 0;
      return object;
    };
  }
  auto release() {
    return [this](auto driver, auto object) {
      --alive;
      return driver(object);
    };
  }
};

// Counts the driver's memory objects and kernels.
class DeviceObjects : public ObjectCounts {
  ScopedOpenClHook<&Cl::clCreateBuffer> buffers_{creation()};
  ScopedOpenClHook<&Cl::clCreateSubBuffer> views_{creation()};
  ScopedOpenClHook<&Cl::clCreateImage> images_{creation()};
  ScopedOpenClHook<&Cl::clCreateKernel> kernels_{creation()};
  ScopedOpenClHook<&Cl::clReleaseMemObject> releasedMemory_{release()};
  ScopedOpenClHook<&Cl::clReleaseKernel> releasedKernels_{release()};
};

TEST(GpuNet, ACreateThatFailsAnywhereLeavesNothingBehind) {
  for (const Backend& backend : {openCl(kBufferFloat), openCl(kImageFloat)}) {
    {
      const HeldRuntime held(backend);
      Result result = Result::kNoMemory;
      for (int failing = 0; result != Result::kOk; ++failing) {
        ASSERT_THAT(result, testing::AnyOf(Result::kNoMemory, Result::kUnavailable));
        DeviceObjects objects;
        objects.failing = failing;
        {
          const LiveNet net(branchingGraph(), backend);
          result = net.created();
          EXPECT_EQ(result == Result::kOk, objects.created <= failing);
          EXPECT_EQ(result == Result::kOk, net.handle() != nullptr);
        }
        EXPECT_EQ(objects.alive, 0) << failing;
      }
    }
    EXPECT_EQ(OclRuntime::instance().context(), nullptr);
  }
  {
    const zephyl::test::ScopedMissingOpenCl missing;
    EXPECT_EQ(LiveNet(branchingModel()).created(), Result::kOpenClFailed);
  }
  EXPECT_EQ(LiveNet(branchingModel()).created(), Result::kOk);
  EXPECT_EQ(OclRuntime::instance().context(), nullptr);
}

TEST(GpuNet, CreationChecksWorkspaceAndOption) {
  writer::Model model = branchingModel();
  std::vector<std::byte> workspace(storedNet(model).workspaceSize);
  QenN_OptionBlock option;
  Kivo_Option_Init(&option, sizeof(option));
  const auto create = [&](void* block, size_t size) {
    QenN_Net* net = nullptr;
    return Kivo_Net_Create(&net, model.image.data(), model.image.size(), model.params.data(),
                           model.params.size(), block, size, &option);
  };
  EXPECT_EQ(create(workspace.data(), workspace.size() - 1), Result::kVersionMismatch);
  EXPECT_EQ(create(nullptr, workspace.size()), Result::kBadArgument);
  storedNet(model).clear(NetFlag::kExtended);
  EXPECT_EQ(create(workspace.data(), workspace.size()), Result::kUnsupported);

  QenN_Version version;
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kOpenCl, &version), Result::kOk);
  EXPECT_EQ(version, kEngineVersion);

  // A reused block is zeroed up to the size given, past what the image asks: the back end
  // takes a stale first word for a buffer of its own.
  writer::Model fresh = branchingModel();
  std::vector<std::byte> used(workspace.size() + 16, std::byte{0xA5});
  storedNet(fresh).set(NetFlag::kOwnsWorkspace);  // nor is the caller's block the net's to free
  storedNet(fresh).workspaceSize = 16;  // the least that holds the shared parameter buffer
  QenN_Net* net = nullptr;
  ASSERT_EQ(Kivo_Net_Create(&net, fresh.image.data(), fresh.image.size(), fresh.params.data(),
                            fresh.params.size(), used.data(), used.size(), nullptr),
            Result::kOk);
  EXPECT_EQ(std::count(used.begin() + 8, used.end(), std::byte{0}), used.size() - 8);
  EXPECT_FALSE(net->has(NetFlag::kOwnsWorkspace));
  const auto firstFreeByte = [&] { return net->items(net->workspaceRanges)[0].start; };
  EXPECT_EQ(firstFreeByte(), 16U);  // behind the buffer's 8 bytes

  // A tensor whose slot the memory context does not have keeps what it had.
  QenN_Tensor& tensor = (*net)[net->items(net->tensors)[0]];
  const uint32_t slot = std::exchange(tensor.storage, 1000);
  void* const data = tensor.data.get();
  kOclMemCtxClass.bind(*net, net->memoryContext, net->items(net->tensors)[0]);
  EXPECT_EQ(tensor.data.get(), data);
  // A slot reaches its block through its cell, which another slot may share.
  const auto cells = net->items((*net)[net->memoryContext.as<QenN_OclMemCtx>()].slotCells);
  ASSERT_GE(cells.size(), 2U);
  uint32_t& secondCell = (*net)[cells[1]];
  const uint32_t secondBlock = std::exchange(secondCell, (*net)[cells[0]]);
  tensor.storage = 2;
  kOclMemCtxClass.bind(*net, net->memoryContext, net->items(net->tensors)[0]);
  EXPECT_EQ(tensor.data.get(), QenN_OclMemCtx_GetBuffer(*net, static_cast<int32_t>(secondCell)));
  EXPECT_NE(tensor.data.get(), QenN_OclMemCtx_GetBuffer(*net, static_cast<int32_t>(secondBlock)));
  secondCell = secondBlock;
  // An index that names no block, as an OpEnv passes for an intermediate it keeps elsewhere, or a
  // cell past the blocks, gives none.
  const uint32_t blocks = (*net)[net->memoryContext.as<QenN_OclMemCtx>()].blocks.count;
  for (const int32_t none : {kNoOclBlock, static_cast<int32_t>(blocks)}) {
    EXPECT_EQ(QenN_OclMemCtx_GetBuffer(*net, none), nullptr) << none;
  }
  EXPECT_NE(QenN_OclMemCtx_GetBuffer(*net, static_cast<int32_t>(blocks) - 1), nullptr);
  tensor.storage = slot;
  kOclMemCtxClass.bind(*net, net->memoryContext, net->items(net->tensors)[0]);
  EXPECT_EQ(tensor.data.get(), data);

  EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  EXPECT_EQ(firstFreeByte(), 8U);
}

// An image that asks for no workspace needs none; a workspace that the net made for a create that
// failed goes with the create; the accessors name a side's tensor and write nothing for an index
// past the count.
TEST(GpuNet, WorkspacesAndTensorsAtTheirEdges) {
  writer::Model model = branchingModel();
  storedNet(model).workspaceSize = 0;
  QenN_Net* net = nullptr;
  ASSERT_EQ(Kivo_Net_Create(&net, model.image.data(), model.image.size(), model.params.data(),
                            model.params.size(), nullptr, 0, nullptr),
            Result::kOk);
  QenN_Tensor* tensor = nullptr;
  ASSERT_EQ(Kivo_Net_GetInputData(net, 0, &tensor), Result::kOk);
  const auto input = net->items(net->layers.inputs)[0];
  EXPECT_EQ(tensor, &(*net)[(*net)[input].outputs.first]);
  QenN_Tensor* const first = tensor;
  ASSERT_EQ(Kivo_Net_GetOutputData(net, 1, &tensor), Result::kOk);
  const auto output = net->items(net->layers.outputs)[1];
  EXPECT_EQ(tensor, &(*net)[(*net)[output].inputs.first]);
  tensor = first;
  EXPECT_EQ(Kivo_Net_GetInputData(net, 1, &tensor), Result::kOk);
  EXPECT_EQ(Kivo_Net_GetOutputData(net, 2, &tensor), Result::kOk);
  EXPECT_EQ(tensor, first);
  EXPECT_EQ(Kivo_Net_GetInputData(net, 0, nullptr), Result::kOk);  // nowhere to write
  EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);

  writer::Model fresh = branchingModel();
  {
    const zephyl::test::ScopedMissingOpenCl missing;
    EXPECT_EQ(Kivo_Net_CreateSelfAlloc(&net, fresh.image.data(), fresh.image.size(),
                                       fresh.params.data(), fresh.params.size(), nullptr),
              Result::kOpenClFailed);
  }
  EXPECT_FALSE(storedNet(fresh).has(NetFlag::kOwnsWorkspace));
  EXPECT_EQ(storedNet(fresh).workspaceBase, 0U);

  // A net without a memory context gets the shared param buffer but no object for any param.
  writer::Model unplanned = branchingModel();
  storedNet(unplanned).memoryContext = {};
  const LiveNet live(unplanned);
  ASSERT_EQ(live.created(), Result::kOk);
  EXPECT_NE(loadUnaligned<OclData*>(live.handle()->workspace()), nullptr);
  size_t params = 0;
  for (const auto layer : live.handle()->items(live.handle()->layers.middle)) {
    for (const auto param : live.handle()->items((*live.handle())[layer].params)) {
      EXPECT_EQ((*live.handle())[param].data.get(), nullptr);
      ++params;
    }
  }
  EXPECT_GT(params, 0U);
}

TEST(GpuNet, ADestroyedImageCanBeCreatedAgain) {
  writer::Model model = branchingModel();
  const Array input = randomArray(kInput, 1);
  const std::vector<float> values(input.values.begin(), input.values.end());
  const Array expected = evaluate(branchingGraph(), {&input, 1})[0];
  for (int life = 0; life < 2; ++life) {
    QenN_Net* net = nullptr;
    ASSERT_EQ(Kivo_Net_CreateSelfAlloc(&net, model.image.data(), model.image.size(),
                                       model.params.data(), model.params.size(), nullptr),
              Result::kOk);
    EXPECT_TRUE(net->has(NetFlag::kPrepareNeeded));
    std::vector<float> output(expected.values.size());
    Kivo_Net_SetInputData(net, 0, values.data());
    Kivo_Net_SetOutputData(net, 0, output.data());

    QenN_OptionBlock option;
    ASSERT_EQ(Kivo_Option_SetRunFlag(Kivo_Option_Init(&option, sizeof(option))), Result::kOk);
    EXPECT_EQ(Kivo_Net_Forward(net, &option), Result::kUnsupported);
    // A block whose size word gives the short form has no run flag: what lies behind its 16
    // bytes is not its own.
    option.head.size = sizeof(QenN_DeviceOption);
    EXPECT_EQ(Kivo_Net_Forward(net, &option), Result::kOk);
    EXPECT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);
    EXPECT_THAT(output, testing::Pointwise(testing::FloatNear(1e-4F), expected.values));
    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  }
}

// With its own tile order, multiply-add and local sizes.
TEST(GpuNet, RunsAsOnAPhone) {
  const DisguisedDevice adreno("QUALCOMM", "Adreno(TM) 730", "", OclMemoryMode::kBuffer);
  expectModelMatches(write(branchingGraph(), openCl(kBufferFloat).target), branchingGraph(), 1e-4);
}

TEST(GpuNet, APartialRunComputesOneBranch) {
  const uint32_t first = 0;
  const uint32_t second = 1;
  LiveNet net(branchingModel());
  EXPECT_EQ(Kivo_Net_SetPartialRun(LiveNet(branchingModel(1)).handle(), &first, 1, &second, 1),
            Result::kUnsupported);
  ASSERT_EQ(net.run(randomInputs(branchingGraph())), Result::kOk);
  QenN_Net& header = *net.handle();
  const uint32_t planned = header.workspaceSize;
  header.workspaceSize = partialRunWorkspaceBytes(5) - 1;  // input, two layers, two outputs
  EXPECT_EQ(Kivo_Net_SetPartialRun(&header, &first, 1, &second, 1), Result::kNoMemory);
  header.workspaceSize = planned;
  const uint32_t twice[] = {first, first};
  EXPECT_EQ(Kivo_Net_SetPartialRun(net.handle(), twice, 2, &second, 1), Result::kBadArgument);
  // Without the input the search reaches the Input layer, which has nothing to come from.
  EXPECT_EQ(Kivo_Net_SetPartialRun(net.handle(), &first, 0, &second, 1), Result::kListOverflow);
  ASSERT_EQ(Kivo_Net_SetPartialRun(net.handle(), &first, 1, &second, 1), Result::kOk);
  EXPECT_TRUE(header.has(NetFlag::kPrepareNeeded));  // the chosen layers reshape anew

  const ScopedOpenClFailure<&Cl::clEnqueueNDRangeKernel> launches(CL_OUT_OF_RESOURCES, 1);
  const std::vector<Array> inputs = randomInputs(branchingGraph());
  ASSERT_EQ(net.run(inputs), Result::kOk);
  EXPECT_THAT(net.outputs()[0].values, testing::Each(testing::IsNan()));
  expectClose(net.outputs()[1], evaluate(branchingGraph(), inputs)[1], 1e-6);
  EXPECT_EQ(net.run(inputs), Result::kRunFailed);  // the one launch that was allowed is used up
}

TEST(GpuNet, AnExternalBufferIsMirroredOnTheDevice) {
  struct {
    QenN_ExternalBuffer head;
    uint32_t payload;
    OclData* mirror;
  } external = {};
  external.head.byteCount = external.head.deviceSlotOffset = offsetof(decltype(external), mirror);
  {
    // A header of the first level has no word for the record: what follows it is an object.
    const LiveNet levelZero(branchingModel(0));
    const auto* header = reinterpret_cast<const std::byte*>(levelZero.handle());
    const std::vector<std::byte> behind(header + QenN_Net::kHeaderBytes[0],
                                        header + QenN_Net::kHeaderBytes[1]);
    EXPECT_EQ(Kivo_Net_SetExtBuffer(levelZero.handle(), &external.head, nullptr),
              Result::kUnsupported);
    EXPECT_TRUE(std::equal(behind.begin(), behind.end(), header + QenN_Net::kHeaderBytes[0]));
  }
  EXPECT_EQ(Kivo_Net_SetExtBuffer(LiveNet(branchingModel(1)).handle(), &external.head, nullptr),
            Result::kOk);
  {
    writer::Graph withoutParams;
    withoutParams.output(withoutParams.input(kInput));
    const LiveNet live(withoutParams, openCl(kImageFloat));
    QenN_Net* net = live.handle();
    EXPECT_EQ(Kivo_Net_SetExtMode(net, 0), Result::kUnsupported);
    EXPECT_EQ(Kivo_Net_SyncExtBuffer(net), Result::kUnsupported);
    external.head.enableFlags = 2;  // only the lowest bit enables
    EXPECT_EQ(Kivo_Net_SetExtBuffer(net, &external.head, nullptr), Result::kOk);
    EXPECT_EQ(external.mirror, nullptr);  // not enabled

    external.head.enableFlags = 1;
    const uint32_t bytes = std::exchange(external.head.byteCount, 0);
    EXPECT_EQ(Kivo_Net_SetExtBuffer(net, &external.head, nullptr), Result::kNoMemory);
    external.head.byteCount = bytes;
    external.payload = 0xC0FFEE;
    ASSERT_EQ(Kivo_Net_SetExtBuffer(net, &external.head, nullptr), Result::kOk);
    OclData* const mirror = external.mirror;
    ASSERT_EQ(Kivo_Net_SetExtBuffer(net, &external.head, nullptr), Result::kOk);
    EXPECT_EQ(external.mirror, mirror);  // set up once
    EXPECT_EQ(Kivo_Net_SetExtMode(net, 0), Result::kOk);
    EXPECT_EQ(external.head.modeFlags, 1U);
    ASSERT_EQ(Kivo_Net_SyncExtBuffer(net), Result::kOk);
    EXPECT_EQ(std::memcmp(OclMapping(*external.mirror).bytes(), &external, external.head.byteCount),
              0);
    // Disabled again, the mirror stays as it was.
    external.head.enableFlags = 0;
    external.payload = 0xBAD;
    ASSERT_EQ(Kivo_Net_SyncExtBuffer(net), Result::kOk);
    EXPECT_EQ(loadUnaligned<uint32_t>(OclMapping(*external.mirror).bytes() +
                                      offsetof(decltype(external), payload)),
              0xC0FFEEU);
    external.head.enableFlags = 1;
    EXPECT_EQ(Kivo_Net_ReadExtBuffer(net, &external, nullptr), Result::kUnsupported);
  }
  EXPECT_EQ(external.mirror, nullptr);
}

// A param that runs past the end of the param block is refused before anything of it is read.
TEST(GpuNet, AParamPastTheParamBlockIsRefused) {
  for (const Backend& backend : {openCl(kBufferFloat), openCl(kImageFloat)}) {
    SCOPED_TRACE(backend.name);
    backend.select();
    writer::Model model = write(branchingGraph(), backend.target);
    endParamsAfter(model, 4);
    EXPECT_EQ(LiveNet(model).created(), Result::kBadArgument);
  }
}

// In image mode a net shares a buffer among its params only when it is extended to a feature level
// and names the buffer's size.
TEST(GpuNet, InImageModeOnlyANetAtAFeatureLevelSharesAParamBuffer) {
  const Backend backend = openCl(kImageFloat);
  for (const uint32_t level : {0U, 1U}) {
    backend.select();
    writer::Target target = backend.target;
    target.featureLevel = level;
    writer::Model model = write(branchingGraph(), target);
    storedNet(model).sharedScratch = 256;
    const LiveNet net(model);
    ASSERT_EQ(net.created(), Result::kOk);
    EXPECT_EQ(loadUnaligned<OclData*>(net.handle()->workspace()) != nullptr, level != 0) << level;
  }
}

}  // namespace
}  // namespace zephyl::nn::test

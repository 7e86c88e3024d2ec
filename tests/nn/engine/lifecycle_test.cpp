// A net from its stored blocks to its destruction, through the C interface.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/resample.h"
#include "nn/core/arena.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/io_layers.h"
#include "nn/gpu/opencl/kivo_ocl.h"
#include "nn/ops/resample/upsample.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

constexpr Dims kPlanned{2, 3, 6, 9};
constexpr uint32_t kOperationId = 7;

writer::Graph smallNet() {
  writer::Graph graph;
  const writer::Value input = graph.input(kPlanned, {.scale = 0.5F, .zeroPoint = 3});
  const writer::Value scaled =
      graph.add(writer::Scale{randomValues(3, 1), randomValues(3, 2)}, input);
  const writer::Value sum =
      graph.add(writer::Eltwise{}, {input, scaled}, {.scale = 0.25F, .zeroPoint = 9});
  graph.publishParameter(kOperationId, sum, offsetof(QenN_EltwiseLayer, operation));
  graph.output(sum);
  return graph;
}

// The arguments of a create, for tests to spoil.
struct Blocks {
  explicit Blocks(const Backend& backend, const writer::Graph& graph = smallNet())
      : model(write(graph, backend.target)),
        storage(header().workspaceSize + 16),
        image(model.image.data()),
        params(model.params.data()),
        workspace(storage.data()),
        arenaSize(model.image.size()),
        paramSize(model.params.size()),
        workspaceSize(header().workspaceSize) {}

  QenN_Net& header() { return *reinterpret_cast<QenN_Net*>(model.image.data()); }
  Result create(QenN_Net** net) {
    return Kivo_Net_Create(net, image, arenaSize, params, paramSize, workspace, workspaceSize,
                           nullptr);
  }

  writer::Model model;
  std::vector<std::byte> storage;
  std::byte *image, *params, *workspace;
  uint32_t arenaSize, paramSize, workspaceSize;
};

Ref<QenN_Layer>& lastLayer(Blocks& blocks) {
  QenN_Net& net = blocks.header();
  return net.items(net.layers.middle).back();
}

TEST(Lifecycle, RunsAgainShrinksAndRefusesToOutgrowItsPlan) {
  const writer::Graph graph = smallNet();
  for (const Backend& backend : everywhere()) {
    SCOPED_TRACE(backend.name);
    LiveNet net(graph, backend);
    const auto expectRight = [&](const Dims& dims, uint32_t seed) {
      const std::vector inputs{randomArray(dims, seed)};
      ASSERT_EQ(net.run(inputs), Result::kOk);
      expectClose(net.outputs()[0], evaluate(graph, inputs)[0], backend.tolerance);
    };
    expectRight(kPlanned, 1);
    expectRight(kPlanned, 2);
    expectRight({1, 3, 5, 4}, 3);
    for (const Dims& larger : {Dims{3, 3, 6, 9}, {2, 2, 6, 9}, {2, 3, 7, 9}, {1, 3, 1, 10}}) {
      EXPECT_EQ(net.run(std::vector{Array(larger)}), Result::kBadArgument);
      // The failed prepare is not forgotten.
      EXPECT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kBadArgument);
    }
    expectRight(kPlanned, 4);
  }
}

TEST(Lifecycle, AShapeThatCannotBeInferredStopsThePrepare) {
  const writer::Graph graph = graphOf(writer::Eltwise{}, {kPlanned, kPlanned});
  LiveNet live(graph);
  ASSERT_EQ(live.run(randomInputs(graph)), Result::kOk);
  QenN_Net* net = live.handle();
  static_cast<void>(Kivo_Net_SetInputShape(net, 1, std::array{2, 2, 6, 9}.data()));
  EXPECT_EQ(Kivo_Net_Forward(net, nullptr), Result::kBadArgument);
  EXPECT_TRUE(net->has(NetFlag::kPrepareNeeded));
}

TEST(Lifecycle, EachCreateErrorHasItsCodeAndLeavesNothingBehind) {
  using enum Result;
  const struct {
    const char* fault;
    void (*spoil)(Blocks&);
    Result onCpu, onOpenCl = onCpu;
  } cases[] = {
      {"no image", [](Blocks& b) { b.image = nullptr; }, kBadArgument},
      {"no params", [](Blocks& b) { b.params = nullptr; }, kBadArgument},
      {"no workspace", [](Blocks& b) { b.workspace = nullptr; }, kBadArgument},
      {"newer image", [](Blocks& b) { ++b.header().version.minor; }, kVersionMismatch},
      {"other params", [](Blocks& b) { b.params[0] = std::byte{2}; }, kVersionMismatch},
      {"unpaired", [](Blocks& b) { b.header().pairingId = 1; }, kVersionMismatch},
      {"short image", [](Blocks& b) { --b.arenaSize; }, kNoMemory},
      {"short params", [](Blocks& b) { --b.paramSize; }, kNoMemory},
      // Blocks too short for the words that create reads first: nothing is read past their end.
      {"an image shorter than its version",
       [](Blocks& b) {
         static std::vector<std::byte> cut;
         cut.assign(b.image, b.image + 20);
         b.image = cut.data();
         b.arenaSize = 20;
       },
       kNoMemory},
      {"params shorter than their pairing",
       [](Blocks& b) {
         static std::vector<std::byte> cut;
         cut.assign(b.params, b.params + 20);
         b.params = cut.data();
         b.paramSize = 20;
       },
       kNoMemory},
      // An image whose own arena cannot hold its header, its objects or its free list.
      {"arena of 0", [](Blocks& b) { b.header().arenaSize = 0; }, kNoMemory},
      {"objects past the arena", [](Blocks& b) { b.header().freeStart = b.header().arenaSize + 8; },
       kNoMemory},
      {"free space over the header", [](Blocks& b) { b.header().freeStart = 0; }, kNoMemory},
      {"objects into the free list",
       [](Blocks& b) { b.header().freeStart = b.header().arenaSize - 4; }, kNoMemory},
      {"free list past the arena",
       [](Blocks& b) { b.header().freeBlockCount = b.header().arenaSize / 8; }, kNoMemory},
      {"no free list", [](Blocks& b) { b.header().freeBlockCount = 0; }, kNoMemory},
      {"an arena off the allocator's unit", [](Blocks& b) { b.header().arenaSize -= 4; },
       kNoMemory},
      {"a free block over the header",
       [](Blocks& b) {
         QenN_Net& net = b.header();
         net.freeBlockCount = 2;
         QenN_Arena_FreeBlock(net, 0) = {16, 64};
         QenN_Arena_FreeBlock(net, 1) = {net.freeStart, net.arenaSize - net.freeStart - 16};
       },
       kNoMemory},
      {"short workspace", [](Blocks& b) { --b.workspaceSize; }, kNoMemory, kVersionMismatch},
      {"unknown device", [](Blocks& b) { b.header().device = QenN_DeviceCode{5}; }, kUnavailable},
      {"unknown OpEnv",
       [](Blocks& b) {
         QenN_Net& net = b.header();
         net[net[net.items(net.layers.middle).back()].env].tag = ClassTag::of(0x16);
       },
       kBadArgument},
      // Stored references that leave the stored objects, or their boundary.
      {"a layer reaching into the free space",
       [](Blocks& b) { lastLayer(b) = {b.header().freeStart - 8}; }, kBadArgument},
      {"a tensor array whose room reaches 4 bytes into the free space",
       [](Blocks& b) {
         QenN_Net& net = b.header();
         net.tensors.capacity = (net.freeStart - net.tensors.array.offset) / 4 + 1;
       },
       kBadArgument},
      {"a layer off its boundary", [](Blocks& b) { lastLayer(b).offset += 2; }, kBadArgument},
      {"an OpEnv in the header", [](Blocks& b) { b.header()[lastLayer(b)].env = {16}; },
       kBadArgument},
      {"a tensor far past the arena",
       [](Blocks& b) { b.header()[lastLayer(b)].inputs.first = {0x7FFFFFF0}; }, kBadArgument},
      {"a tensor list past the arena",
       [](Blocks& b) {
         TensorRefs& inputs = b.header()[lastLayer(b)].inputs;
         inputs = {{b.header().arenaSize - 4}, 2};
       },
       kBadArgument},
      {"more layers than the array holds", [](Blocks& b) { ++b.header().layers.middle.count; },
       kBadArgument},
      {"a tensor array of 2^30 entries",
       [](Blocks& b) { b.header().tensors.capacity = b.header().tensors.count = 1U << 30; },
       kBadArgument},
      // Records that share bytes, where a write to one changes the other.
      {"a tensor 8 bytes into another",
       [](Blocks& b) { b.header()[lastLayer(b)].outputs.first.offset -= 8; }, kBadArgument},
      {"a tensor over its layer",
       [](Blocks& b) { b.header()[lastLayer(b)].outputs.first = lastLayer(b).as<QenN_Tensor>(); },
       kBadArgument},
      // A producer is read as a layer and its lists followed.
      {"a producer that is a tensor",
       [](Blocks& b) {
         QenN_Net& net = b.header();
         const Ref<QenN_Tensor> output = net[lastLayer(b)].outputs.first;
         net[output].producer = net.items(net.tensors)[0].as<QenN_Layer>();
       },
       kBadArgument},
  };
  for (const Backend& backend : oneOfEachDevice()) {
    for (const auto& test : cases) {
      SCOPED_TRACE(testing::Message() << backend.name << ": " << test.fault);
      Blocks blocks(backend);
      test.spoil(blocks);
      QenN_Net* net = &blocks.header();
      EXPECT_EQ(blocks.create(&net),
                backend.target.device == QenN_DeviceCode::kCpu ? test.onCpu : test.onOpenCl);
      EXPECT_EQ(net, nullptr);
      EXPECT_EQ(Kivo_Ocl_GetContext(), nullptr);
    }
    EXPECT_EQ(Blocks(backend).create(nullptr), kBadArgument);
  }
}

TEST(Lifecycle, ACpuWorkspaceStartsAtAMultipleOf16AndMustFitFromThere) {
  Blocks blocks(cpuFloat());
  QenN_Net* net = nullptr;
  blocks.workspace += 4;
  blocks.workspaceSize += 11;
  EXPECT_EQ(blocks.create(&net), Result::kNoMemory);
  ++blocks.workspaceSize;
  ASSERT_EQ(blocks.create(&net), Result::kOk);
  EXPECT_EQ(net->workspace(), blocks.storage.data() + 16);
  EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
}

// A GPU net clears all of the workspace it is given, also past what the image asks, and needs
// none when the image asks for none.
TEST(Lifecycle, AGpuWorkspaceIsClearedToTheSizeGiven) {
  for (const Backend& backend : oneOfEachDevice()) {
    if (backend.target.device != QenN_DeviceCode::kOpenCl) continue;
    Blocks b(backend);
    std::fill(b.storage.begin(), b.storage.end(), std::byte{0xA5});
    b.workspaceSize = static_cast<uint32_t>(b.storage.size());
    QenN_Net* net = nullptr;
    ASSERT_EQ(b.create(&net), Result::kOk);
    const uint32_t asked = net->workspaceSize;
    ASSERT_LT(asked, b.storage.size());
    for (size_t i = asked; i < b.storage.size(); ++i) EXPECT_EQ(b.storage[i], std::byte{0}) << i;
    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);

    Blocks bare(backend);
    bare.header().workspaceSize = 0;
    bare.workspace = nullptr;
    bare.workspaceSize = 0;
    ASSERT_EQ(bare.create(&net), Result::kOk);
    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  }
}

// Only a running net that made its own workspace sets the bit; stored in an image, it would have
// destroy free the caller's block as the net's.
TEST(Lifecycle, ACallersWorkspaceIsNeverTheNetsToFree) {
  for (const Backend& backend : oneOfEachDevice()) {
    SCOPED_TRACE(backend.name);
    Blocks blocks(backend);
    blocks.header().set(NetFlag::kOwnsWorkspace);
    QenN_Net* net = nullptr;
    ASSERT_EQ(blocks.create(&net), Result::kOk);
    ASSERT_FALSE(net->has(NetFlag::kOwnsWorkspace));
    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  }
}

// The leak checker watches over the private workspace.
TEST(Lifecycle, AllocatesItsOwnWorkspaceAndCanBeCreatedAgain) {
  const std::vector inputs{randomArray(kPlanned, 1)};
  const std::vector<float> input(inputs[0].values.begin(), inputs[0].values.end());
  const Array expected = evaluate(smallNet(), inputs)[0];
  for (const Backend& backend : oneOfEachDevice()) {
    Blocks b(backend);
    QenN_Net* net = nullptr;
    for (int life = 0; life < 2; ++life) {
      ASSERT_EQ(
          Kivo_Net_CreateSelfAlloc(&net, b.image, b.arenaSize, b.params, b.paramSize, nullptr),
          Result::kOk);
      std::vector<float> output(input.size());
      Kivo_Net_SetInputData(net, 0, input.data());
      Kivo_Net_SetOutputData(net, 0, output.data());
      EXPECT_EQ(Kivo_Net_Forward(net, nullptr), Result::kOk);
      EXPECT_NEAR(output.back(), expected.values.back(), 1e-5);
      EXPECT_TRUE(net->has(NetFlag::kOwnsWorkspace));
      EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
      // Nothing of the net's life points anywhere any more.
      EXPECT_FALSE(net->has(NetFlag::kOwnsWorkspace));
      EXPECT_EQ(net->workspaceBase, 0U);
      for (const Ref<QenN_Tensor> tensor : net->items(net->tensors)) {
        EXPECT_EQ((*net)[tensor].data.get(), nullptr);
      }
      for (const LayerVector& layers : {net->layers.inputs, net->layers.outputs}) {
        for (const auto layer : net->items(layers)) {
          EXPECT_EQ((*net)[layer.as<QenN_IoLayer>()].caller.data.get(), nullptr);
        }
      }
    }
    b.header()[b.header().memoryContext].tag = ClassTag::of(QenN_InputLayer::kClassId);
    EXPECT_EQ(Kivo_Net_CreateSelfAlloc(&net, b.image, b.arenaSize, b.params, b.paramSize, nullptr),
              Result::kBadArgument);
  }
}

// The scale's first param in the small net.
QenN_Tensor& firstParam(QenN_Net& net) {
  QenN_Layer& scale = net[net.items(net.layers.middle)[0]];
  return net[net.items(scale.params)[0]];
}

// A CPU net's blocks hold no sizes: what a stored tensor or block offset says must still fit the
// pool, at create and after every reshape, or nothing runs; the cache tensor must be one, and
// params, which operators read in place, must lie in their block.
TEST(Lifecycle, ACpuActivationMustFitItsBlockInThePool) {
  using Spoil = void (*)(QenN_Net&, QenN_Tensor&, QenN_CpuMemCtx&);
  const struct {
    const char* fault;
    Spoil spoil;
  } cases[] = {
      {"a block at the pool's end",
       [](QenN_Net& net, QenN_Tensor& tensor, QenN_CpuMemCtx& context) {
         net.items(context.blockOffsets)[tensor.storage - 1] = context.poolSize;
       }},
      {"a wider tensor",
       [](QenN_Net&, QenN_Tensor& tensor, QenN_CpuMemCtx&) { tensor.dims.w *= 64; }},
      {"an alignment word of 0",
       [](QenN_Net&, QenN_Tensor& tensor, QenN_CpuMemCtx&) { tensor.alignment[Dims::kC] = 0; }},
      {"an activation without a block",
       [](QenN_Net&, QenN_Tensor& tensor, QenN_CpuMemCtx&) { tensor.storage = 0; }},
      {"a param past the param block",
       [](QenN_Net& net, QenN_Tensor&, QenN_CpuMemCtx&) {
         firstParam(net).storage = net.paramSize;
       }},
      {"a param that starts past the param block's end",
       [](QenN_Net& net, QenN_Tensor&, QenN_CpuMemCtx&) {
         firstParam(net).storage = kOffsetBias + net.paramSize + 4;
       }},
      {"a float param off its boundary",
       [](QenN_Net& net, QenN_Tensor&, QenN_CpuMemCtx&) { firstParam(net).storage += 2; }},
      {"a cache tensor past the arena",
       [](QenN_Net& net, QenN_Tensor&, QenN_CpuMemCtx&) { net.sharedScratch = 0x7FFFFFF0; }},
      {"dims whose product leaves 64 bits",
       [](QenN_Net&, QenN_Tensor& tensor, QenN_CpuMemCtx&) {
         tensor.dims = {1 << 30, 1 << 30, 1 << 30, 1 << 30, 1};
       }},
      {"an empty batch of planes larger than the pool",
       [](QenN_Net&, QenN_Tensor& tensor, QenN_CpuMemCtx&) {
         tensor.dims = {0, 1, 1 << 16, 1 << 16, 1};
       }},
      {"an alignment word of 2^30", [](QenN_Net&, QenN_Tensor& tensor,
                                       QenN_CpuMemCtx&) { tensor.alignment[Dims::kC] = 1 << 30; }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.fault);
    Blocks blocks(cpuFloat());
    QenN_Net& stored = blocks.header();
    QenN_Tensor& output = stored[stored[lastLayer(blocks)].outputs.first];
    test.spoil(stored, output, stored[stored.memoryContext.as<QenN_CpuMemCtx>()]);
    QenN_Net* net = nullptr;
    EXPECT_EQ(blocks.create(&net), Result::kBadArgument);
    EXPECT_EQ(net, nullptr);
  }
}

// A stored word that grows an activation past its block is refused, also where the shapes were
// brought up to date by reading the output's shape before the forward.
TEST(Lifecycle, ACpuActivationGrownByAStoredWordIsRefusedWheneverTheShapesAreUpdated) {
  writer::Graph graph;
  const writer::Value input = graph.input({1, 3, 4, 4});
  const writer::Value grown = graph.add(writer::Upsample{}, input);
  graph.output(graph.add(writer::Scale{randomValues(3, 1), randomValues(3, 2)}, grown));
  for (const bool shapeFirst : {false, true}) {
    SCOPED_TRACE(shapeFirst ? "shape read first" : "forward alone");
    Blocks blocks(cpuFloat(), graph);
    QenN_Net& stored = blocks.header();
    stored[stored.items(stored.layers.middle)[0].as<QenN_UpsampleLayer>()].factor = 8;
    QenN_Net* net = nullptr;
    ASSERT_EQ(blocks.create(&net), Result::kOk);  // the stored dims still fit
    std::vector<float> in(48, 1.0F);
    std::vector<float> out(3 * 32 * 32, 0.0F);
    Kivo_Net_SetInputData(net, 0, in.data());
    if (shapeFirst) Kivo_Net_GetOutputShape(net, 0, nullptr, 0);
    Kivo_Net_SetOutputData(net, 0, out.data());
    EXPECT_EQ(Kivo_Net_Forward(net, nullptr), Result::kBadArgument);
    EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
  }
}

TEST(Lifecycle, ACpuNetWithoutWorkspaceIsNotLoadedAndAPlainOneTakesNoOptions) {
  Blocks b(cpuFloat());
  b.header().workspaceSize = 0;
  b.header().memoryContext = {};
  QenN_Net* net = nullptr;
  ASSERT_EQ(Kivo_Net_CreateSelfAlloc(&net, b.image, b.arenaSize, b.params, b.paramSize, nullptr),
            Result::kOk);
  EXPECT_EQ(Kivo_Net_Forward(net, nullptr), Result::kRunFailed);

  LiveNet plain(smallNet());
  const QenN_OptionBlock option{};
  ASSERT_EQ(plain.run(randomInputs(smallNet())), Result::kOk);
  EXPECT_EQ(Kivo_Net_Forward(plain.handle(), &option), Result::kOk);
  EXPECT_EQ(plain.handle()->option.get(), &option);
  plain.handle()->clear(NetFlag::kExtended);
  EXPECT_EQ(Kivo_Net_Forward(plain.handle(), &option), Result::kUnsupported);
}

TEST(Queries, AnswerFromTheLeadingBytes) {
  Blocks b(cpuFloat());
  ASSERT_EQ(Kivo_Net_GetHeaderSize(), 160U);
  const std::vector<std::byte> header(b.image, b.image + Kivo_Net_GetHeaderSize());
  const std::pair<uint32_t, uint64_t> answers[] = {{1, b.arenaSize},
                                                   {2, b.paramSize},
                                                   {3, b.workspaceSize},
                                                   {4, 2},
                                                   {5, 0},
                                                   {0x80000001, 1},
                                                   {0x80000002, 1},
                                                   {0x80000004, 1},
                                                   {0x80000003, 0},
                                                   {0x40000001, b.workspaceSize}};
  for (const auto& [key, answer] : answers) EXPECT_EQ(Kivo_Net_Query(header.data(), key), answer);
  EXPECT_EQ(Kivo_Net_Query(nullptr, 1), 0U);

  QenN_Version version;
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode::kCpu, &version), Result::kUnsupported);
  EXPECT_EQ(Kivo_Device_GetVersion(QenN_DeviceCode{5}, &version), Result::kUnavailable);
  EXPECT_EQ(Kivo_Model_Check(nullptr, b.params, &version), Result::kBadArgument);
  EXPECT_EQ(Kivo_Model_Check(b.image, nullptr, &version), Result::kBadArgument);
  ASSERT_EQ(Kivo_Model_Check(b.image, b.params, &version), Result::kOk);
  EXPECT_EQ(version, (QenN_Version{1, 2, 0, 471}));

  // A create overlooks the build; the check does not.
  b.header().version.build = 377;
  EXPECT_EQ(Kivo_Model_Check(b.image, b.params, &version), Result::kVersionMismatch);
  EXPECT_EQ(LiveNet(b.model).created(), Result::kOk);
  // A pair of another build answers with the pair's version, not the engine's.
  reinterpret_cast<QenN_Version*>(b.params)->build = 377;
  ASSERT_EQ(Kivo_Model_Check(b.image, b.params, &version), Result::kOk);
  EXPECT_EQ(version, (QenN_Version{1, 2, 0, 377}));
  b.header().pairingId = 1;
  EXPECT_EQ(Kivo_Model_Check(b.image, b.params, &version), Result::kVersionMismatch);
}

TEST(Options, AreLaidOutWordByWord) {
  std::array<uint32_t, 16> words;
  words.fill(9);
  EXPECT_EQ(Kivo_Option_Init(words.data(), 63), nullptr);
  QenN_OptionBlock* option = Kivo_Option_Init(words.data(), 64);
  for (const Result result : {Kivo_Option_SetBit(option, 255), Kivo_Option_SetBit(option, 0),
                              Kivo_Option_SetBit(option, 1), Kivo_Option_ClearBit(option, 0),
                              Kivo_Option_SetRunFlag(option), Kivo_Option_SetMode(option, 7)}) {
    EXPECT_EQ(result, Result::kOk);
  }
  EXPECT_EQ(Kivo_Option_SetBit(option, 256), Result::kBadArgument);
  EXPECT_EQ(Kivo_Option_SetMode(nullptr, 1), Result::kBadArgument);
  EXPECT_EQ(words,
            (std::array<uint32_t, 16>{64, 7, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 1U << 31}));
  EXPECT_EQ(Kivo_Option_ClearRunFlag(option), Result::kOk);
  EXPECT_EQ(words[6], 0U);

  words.fill(9);
  QenN_DeviceOption* device = Kivo_DeviceOption_Init(words.data(), 16);
  EXPECT_EQ(std::vector(words.begin(), words.begin() + 5),
            (std::vector<uint32_t>{16, 0, ~0U, ~0U, 9}));
  for (const Result result :
       {Kivo_DeviceOption_SetWord1(device, 7), Kivo_DeviceOption_SetWord2(device, 6),
        Kivo_DeviceOption_SetDeviceIndex(device, 5)}) {
    EXPECT_EQ(result, Result::kOk);
  }
  EXPECT_EQ(std::vector(words.begin(), words.begin() + 4), (std::vector<uint32_t>{16, 7, 6, 5}));
}

bool isMarked(const QenN_Net* net) { return (net->flags & 7) != 0; }

TEST(Accessors, MarkTheNetOnlyForAChange) {
  const writer::Graph graph = smallNet();
  LiveNet live(graph);
  ASSERT_EQ(live.run(randomInputs(graph)), Result::kOk);
  QenN_Net* net = live.handle();
  constexpr auto kSum = EltwiseOperation::kSum;
  Kivo_Net_SetInputDataType(net, 0, QenN_DataType::kFloat32);
  static_cast<void>(Kivo_Net_SetInputShape(
      net, 0, std::array{2, 3, 6, 9, 4}.data()));  // this layout has no depth
  Kivo_Net_SetOutputAlign(net, 0, std::array{1, 0, 8, 8}.data());
  Kivo_Net_SetOutputLayout(net, 1, Layout::kNhwc);
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &kSum, QenN_DataType::kInt32));
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId + 1, &kPlanned, QenN_DataType::kInt32));
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, nullptr, QenN_DataType::kInt32));
  EXPECT_FALSE(isMarked(net));
  // An unmarked net infers no shape again, whatever its records hold now.
  auto& input = (*net)[net->items(net->layers.inputs)[0].as<QenN_IoLayer>()];
  input.caller.dims.h = 1;
  std::array<int32_t, 5> dims{};
  EXPECT_EQ(Kivo_Net_GetOutputShape(net, 0, dims.data(), 5), 4U);
  EXPECT_EQ(dims, (std::array{2, 3, 6, 9, 0}));
  input.caller.dims.h = kPlanned.h;

  static_cast<void>(Kivo_Net_SetInputShape(net, 0, std::array{1, 3, 0, 2}.data()));
  EXPECT_EQ(Kivo_Net_GetInputShape(net, 0, nullptr, 0), 4U);
  EXPECT_TRUE(isMarked(net));  // only the output side brings shapes up to date
  dims.fill(-1);
  EXPECT_EQ(Kivo_Net_GetOutputShape(net, 0, dims.data(), 2), 2U);
  EXPECT_EQ(dims, (std::array{1, 3, -1, -1, -1}));
  EXPECT_EQ(Kivo_Net_GetOutputShape(net, 0, dims.data(), 5), 4U);
  EXPECT_EQ(dims, (std::array{1, 3, 6, 9, 0}));
  static_cast<void>(Kivo_Net_SetInputShape(net, 0, std::array{1, 1, 1, 1}.data()));
  EXPECT_EQ(Kivo_Net_GetInputShape(net, 0, nullptr, 0), 1U);

  // A five-dimensional layout takes the depth; the fifth alignment is never the caller's.
  Kivo_Net_SetInputLayout(net, 0, Layout::kNcdhw);
  static_cast<void>(Kivo_Net_SetInputShape(net, 0, std::array{2, 3, 6, 9, 4}.data()));
  EXPECT_EQ(Kivo_Net_GetInputShape(net, 0, dims.data(), 5), 5U);
  EXPECT_EQ(dims, (std::array{2, 3, 6, 9, 4}));
  Kivo_Net_SetInputAlign(net, 0, std::array{2, 2, 2, 2, 2}.data());
  EXPECT_EQ(input.caller.alignment, (Alignment{2, 2, 2, 2, 1}));
}

TEST(Accessors, GiveQuantisationAndWhatTheCpuOffers) {
  LiveNet live(smallNet());
  QenN_Net* net = live.handle();
  EXPECT_EQ(std::pair(Kivo_Net_GetInputScale(net, 0), Kivo_Net_GetInputZeroPoint(net, 0)),
            std::pair(0.5F, 3U));
  EXPECT_EQ(std::pair(Kivo_Net_GetOutputScale(net, 0), Kivo_Net_GetOutputZeroPoint(net, 0)),
            std::pair(0.25F, 9U));
  EXPECT_EQ(std::pair(Kivo_Net_GetOutputScale(net, 5), Kivo_Net_GetOutputZeroPoint(net, 5)),
            std::pair(1.0F, 0U));
  EXPECT_EQ(std::pair(Kivo_Net_GetInputScale(net, 1), Kivo_Net_GetOutputScale(net, 1)),
            std::pair(1.0F, 1.0F));  // just behind the last
  // An input is quantised as its layer says, whatever its tensor holds.
  auto& inputLayer = (*net)[net->items(net->layers.inputs)[0].as<QenN_InputLayer>()];
  inputLayer.scale = 0.75F;
  inputLayer.zeroPoint = 5;
  EXPECT_EQ(std::pair(Kivo_Net_GetInputScale(net, 0), Kivo_Net_GetInputZeroPoint(net, 0)),
            std::pair(0.75F, 5U));
  // The count bounds the index, not the room of the array behind it.
  net->layers.inputs.count = 0;
  EXPECT_EQ(Kivo_Net_GetInputScale(net, 0), 1.0F);
  net->layers.inputs.count = 1;

  QenN_Tensor* tensor = nullptr;
  const uint32_t first = 0;
  for (const Result result :
       {Kivo_Net_GetInputData(net, 0, &tensor), Kivo_Net_SyncExtBuffer(net),
        Kivo_Net_Reserved(net, nullptr), Kivo_Net_SetPartialRun(net, &first, 1, &first, 1)}) {
    EXPECT_EQ(result, Result::kUnsupported);
  }
}

TEST(Accessors, AParameterSetByIdReachesTheNextRun) {
  for (const Backend& backend : oneOfEachDevice()) {
    writer::Graph graph;
    const writer::Value input = graph.input({1, 1, 1, 1});
    const writer::Value result = graph.add(writer::Eltwise{}, {input, input});
    graph.publishParameter(kOperationId, result, offsetof(QenN_EltwiseLayer, operation));
    graph.output(result);
    LiveNet live(graph, backend);
    float value = 3.0F, answer = 0.0F;
    Kivo_Net_SetInputData(live.handle(), 0, &value);
    Kivo_Net_SetOutputData(live.handle(), 0, &answer);
    for (const auto& [operation, expected] :
         {std::pair{EltwiseOperation::kSum, 6.0F}, {EltwiseOperation::kProduct, 9.0F}}) {
      static_cast<void>(
          Kivo_Net_SetParamById(live.handle(), kOperationId, &operation, QenN_DataType::kInt32));
      ASSERT_EQ(Kivo_Net_Forward(live.handle(), nullptr), Result::kOk);
      EXPECT_EQ(answer, expected) << backend.name;
    }
  }
}

TEST(Accessors, AParameterIsWrittenAsWideAsItsType) {
  writer::Graph graph;
  const writer::Value input = graph.input({1, 1, 1, 1});
  const writer::Value result = graph.add(writer::Eltwise{}, {input, input});
  graph.publishParameter(kOperationId, result, offsetof(QenN_EltwiseLayer, operation));
  graph.output(result);
  LiveNet live(graph);
  QenN_Net* net = live.handle();
  const auto stored = [&] {
    return std::bit_cast<uint32_t>(live.middleLayer<QenN_EltwiseLayer>().operation);
  };
  const uint32_t bytes = 0x89ABCDEF;
  const float half = 0.5F;
  const struct {
    QenN_DataType type;
    const void* value;
    uint32_t word;
  } cases[] = {
      {QenN_DataType::kUint8, &bytes, 0xEF},
      {QenN_DataType::kUint16, &bytes, 0xCDEF},
      {QenN_DataType::kInt32, &bytes, bytes},
      {QenN_DataType::kFloat32, &half, std::bit_cast<uint32_t>(half)},
      {QenN_DataType::kFloat16, &bytes, 0},
  };
  for (const auto& test : cases) {
    const uint32_t zero = 0;
    static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &zero, QenN_DataType::kInt32));
    static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, test.value, test.type));
    EXPECT_EQ(stored(), test.word) << static_cast<int>(test.type);
  }
  // Floats are compared as floats: a NaN is never the value it replaces.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &nan, QenN_DataType::kFloat32));
  net->clear(NetFlag::kPrepareNeeded);
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &nan, QenN_DataType::kFloat32));
  EXPECT_TRUE(net->has(NetFlag::kPrepareNeeded));
  const uint32_t zero = 0;
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &zero, QenN_DataType::kInt32));

  // Without the extended interface a net has no parameters to set.
  net->clear(NetFlag::kExtended);
  static_cast<void>(Kivo_Net_SetParamById(net, kOperationId, &bytes, QenN_DataType::kInt32));
  EXPECT_EQ(stored(), 0U);
}

}  // namespace
}  // namespace zephyl::nn::test

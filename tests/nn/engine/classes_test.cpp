// The registry and the choosers.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/softmax.h"
#include "nn/core/arena.h"
#include "nn/core/io_layers.h"
#include "nn/engine/choosers.h"
#include "nn/engine/devices.h"
#include "nn/engine/passes.h"
#include "nn/engine/registry.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;

// A tag starts out holding a class id; a successful lookup rewrites it in place to the class's
// index in the registry, and later lookups go by that index.
TEST(Registry, ResolvesAKnownTagOnceAndLeavesAnUnknownOneAlone) {
  QenN_Net net;
  ClassTag tag = ClassTag::of(QenN_InputLayer::kClassId);
  const QenN_ClassDesc* input = QenN_LookupClass(net, tag);
  ASSERT_TRUE(tag.resolved());
  EXPECT_EQ(registeredClasses()[tag.word], input);
  EXPECT_EQ(lookUp<LayerClass>(net, tag)->code, QenN_LayerCode::kInput);
  // The typed lookup also checks the kind: the tag is resolved and valid, but it names a layer
  // class, so asking for an OpEnv class gives null.
  EXPECT_EQ(lookUp<OpEnvClass>(net, tag), nullptr);

  for (const ClassId id : {0x16U, 0x42DU}) {
    tag = ClassTag::of(id);
    EXPECT_EQ(QenN_LookupClass(net, tag), nullptr);
    EXPECT_EQ(tag.word, ClassTag::of(id).word);
  }
  // A stored tag in its looked-up form names an index; one past the registry names no class.
  tag.word = static_cast<uint32_t>(registeredClasses().size());
  EXPECT_EQ(QenN_LookupClass(net, tag), nullptr);
  --tag.word;
  EXPECT_EQ(QenN_LookupClass(net, tag), registeredClasses().back());
}

// Creates and destroys one object of each class in turn. The arena's free block is measured once
// at the start and compared after every destroy, so a class that keeps some of its memory fails
// under its own id.
TEST(Registry, EveryClassConstructsItsOwnTagAndGivesItsMemoryBack) {
  writer::ImageBuilder builder({}, 1);
  QenN_Net& net = builder.net();
  const QenN_Range free = QenN_Arena_FreeBlock(net, 0);
  std::set<QenN_LayerCode> codes;
  for (const QenN_ClassDesc* entry : registeredClasses().subspan(1)) {
    SCOPED_TRACE(entry->id);
    // The base class QenN_Layer stands for no layer code of its own and is left out. Among the
    // others a code may appear once only, or a lookup by code would be ambiguous; reshape must
    // also succeed when it is handed no layer.
    if (entry->kind == ClassKind::kLayer && entry->id != QenN_Layer::kClassId) {
      const auto& layerClass = static_cast<const LayerClass&>(*entry);
      EXPECT_TRUE(codes.insert(layerClass.code).second);
      EXPECT_EQ(layerClass.reshape(net, {}), Result::kOk);
    }
    // Create answers with an offset into the net, and 0 means no object. A class without a
    // constructor must give 0, and one with a constructor must not.
    const uint32_t object = QenN_Object_Create(net, ClassTag::of(entry->id));
    ASSERT_EQ(object != 0, entry->construct != nullptr);
    if (object == 0) continue;
    // The object begins with its tag, which is stored in the id form and not as a registry index.
    EXPECT_EQ(net[Ref<ClassTag>{object}].word, ClassTag::of(entry->id).word);
    QenN_Object_Destroy(net, object);
    EXPECT_EQ(QenN_Arena_FreeBlock(net, 0).size, free.size);
  }

  // Takes all but 8 bytes of the free block, too little for a memory context, so the creation
  // below has to fail in the allocation.
  QenN_Arena_Alloc(net, free.size - 8);
  Ref<QenN_MemCtx> context;
  const uint32_t arenaSize = net.arenaSize;
  EXPECT_EQ(cpuBackend().createMemoryContext(*cpuBackend().getInstance(), net, &context),
            Result::kNoMemory);
  EXPECT_EQ(net.arenaSize, arenaSize);  // no constructor ran where nothing was allocated
}

TEST(Devices, HaveTheirFamiliesAndBackEnds) {
  using enum QenN_DeviceCode;
  for (const uint32_t code : {0U, 1U, 5U, 7U, 12U, 14U}) {
    EXPECT_EQ(QenN_GetNetTable(QenN_DeviceCode{code}), nullptr) << code;
  }
  // OpenCL and Vulkan belong to one family and share a table; the CPU has its own.
  EXPECT_EQ(QenN_GetNetTable(kOpenCl), QenN_GetNetTable(kVulkan));
  EXPECT_NE(QenN_GetNetTable(kOpenCl), QenN_GetNetTable(kCpu));

  Unaligned<QenN_BackendInstance*> field{};
  // A null field is refused as a bad argument even for a device that has a back end, while a
  // device without one is reported as kNoMemory and leaves the field null.
  EXPECT_EQ(QenN_CreateBackend(nullptr, kCpu), Result::kBadArgument);
  for (const QenN_DeviceCode device : {kNone, kHexagonDsp, kMediaTekVpu, QenN_DeviceCode{5}}) {
    EXPECT_EQ(QenN_CreateBackend(&field, device), Result::kNoMemory);
  }
  EXPECT_EQ(field.get(), nullptr);
  ASSERT_EQ(QenN_CreateBackend(&field, kCpu), Result::kOk);
  EXPECT_EQ(field.get()->table, &cpuBackend());
  EXPECT_EQ(field.get()->device, kCpu);
  // The instance was created straight into a local field, with no net to own it, so it is released
  // by hand.
  QenN_ReleaseBackend(*field.get());
}

// Each row gives a layer code and the output's format, then what must come of them: the CPU class,
// the alignment the CPU chooser writes to the output, and the Vulkan class. A class of 0 means
// that there is none. The alignment doesn't depend on finding a class: code 28 with kUint16 has no
// CPU class, yet its output still gets {1, 1, 1, 4, 1}.
TEST(Choosers, GoByCodeTypeAndLayout) {
  const struct {
    uint32_t code;
    writer::Format format;
    ClassId cpu;
    Alignment alignment;
    ClassId vulkan;
  } cases[] = {
      {1, {kFloat32}, 0x6B, {1, 4, 1, 1, 1}, 0x25C},
      {1, {kUint8}, 0x6B, {1, 1, 1, 8, 1}, 0x424},
      {0, {kUint8, {}, kUnpadded}, 0x6C, kUnpadded, 0x425},
      {12, {kFloat32}, 0, {1, 4, 1, 1, 1}, 0},
      {28, {kFloat16}, 0x1CB, {1, 1, 1, 4, 1}, 0x39C},
      {28, {kUint16}, 0, {1, 1, 1, 4, 1}, 0x39C},
      {48, {kUint8}, 0x408, {1, 1, 1, 8, 1}, 0x3B2},
      {77, {kUint8}, 0x2AB, {1, 1, 1, 8, 1}, 0},
      {64, {kFloat32}, 0x2C0, kUnpadded, 0},
      {15, {kUint8, Layout::kNcdhw}, 0x366, {1, 1, 1, 1, 8}, 0x41F},
      {25, {kFloat32, Layout::kNcdhw}, 0, {1, 1, 1, 1, 4}, 0x25D},
      {27, {kFloat32, Layout::kNcdhw}, 0x367, {1, 1, 1, 1, 4}, 0x394},
      {27, {kFloat16, Layout::kNcdhw}, 0, kUnpadded, 0x394},
      {9, {kUint8}, 0x70, {1, 1, 1, 8, 1}, 0x427},
      {13, {kUint8}, 0, {1, 1, 1, 8, 1}, 0},
      {66, {kFloat32}, 0, kUnpadded, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.code);
    // The choosers take the code as an argument, so one bare layer can stand in for every code in
    // the table.
    const Described<QenN_NoShape12Layer> layer(BareLayer<QenN_NoShape12Layer>{}, {Dims{}},
                                               test.format);
    const writer::Node& node = layer.node();
    // Cleared first, so that the words compared below are the CPU chooser's work and not left from
    // the building of the net. They are read before the Vulkan chooser runs, for the same reason.
    node.output().alignment = kUnpadded;
    EXPECT_EQ(cpuClassFor(node.net(), node.layerRef(), QenN_LayerCode{test.code}), test.cpu);
    EXPECT_EQ(node.output().alignment, test.alignment);
    EXPECT_EQ(vulkanClassFor(node.net(), node.layerRef(), QenN_LayerCode{test.code}), test.vulkan);
  }
  // Here the layer goes by its own code, for which no OpEnv is found: the answer is kNoMemory and
  // the layer's env stays unset.
  const Described<QenN_NoShape12Layer> without(BareLayer<QenN_NoShape12Layer>{}, {Dims{}});
  const writer::Node& node = without.node();
  EXPECT_EQ(chooseCpuOpEnv(*cpuBackend().getInstance(), node.net(), node.layerRef()),
            Result::kNoMemory);
  EXPECT_FALSE(node.net()[node.layerRef()].env);
}

// Of several outputs the last that has a class decides; the Output goes by the tensor it reads,
// which takes its alignment words.
TEST(Choosers, TheLastOutputDecidesAndTheOutputGoesByWhatItReads) {
  writer::ImageBuilder builder({}, 8);
  const auto tensor = [&](QenN_DataType type) { return builder.addActivation({type}); };
  const auto described = [&](writer::Node& node) {
    builder.describe(writer::OperationOf<BareLayer<QenN_NoShape12Layer>>({}), node);
    return node.layerRef();
  };
  writer::Node twoOutputs(builder, {tensor(kFloat32)}, {tensor(kFloat32), tensor(kUint8)});
  const Ref<QenN_Layer> layer = described(twoOutputs);
  // Code 48 has a class for kUint8, so the second output decides. Code 13 has none for kUint8, as
  // the table above shows, so the choice falls back to the kFloat32 output before it.
  EXPECT_EQ(cpuClassFor(builder.net(), layer, QenN_LayerCode{48}), 0x408U);
  EXPECT_EQ(cpuClassFor(builder.net(), layer, QenN_LayerCode{13}), 0x33CU);

  // The input and output types differ on purpose: the alignment expected below, with 8 in the
  // fourth word, is that of the kUint8 input. A choice by the kFloat32 output would show.
  writer::Node reader(builder, {tensor(kUint8)}, {tensor(kFloat32)});
  const Ref<QenN_Layer> output = described(reader);
  reader.input().alignment = kUnpadded;
  EXPECT_EQ(cpuClassFor(builder.net(), output, QenN_LayerCode::kOutput), 0x6CU);
  EXPECT_EQ(reader.input().alignment, (Alignment{1, 1, 1, 8, 1}));
  EXPECT_EQ(vulkanClassFor(builder.net(), output, QenN_LayerCode::kOutput), 0x425U);

  // An Output that reads a volume leaves its words alone; a layer with no outputs goes by its
  // code, unless it reads a volume, where only an output of its own would give it a class.
  writer::Node volumeReader(builder, {builder.addActivation({kFloat32, Layout::kNcdhw})}, {});
  const Ref<QenN_Layer> volumeOutput = described(volumeReader);
  volumeReader.input().alignment = kUnpadded;
  EXPECT_EQ(cpuClassFor(builder.net(), volumeOutput, QenN_LayerCode::kOutput), 0x6CU);
  EXPECT_EQ(volumeReader.input().alignment, kUnpadded);
  // With a kUint8 volume as its output, code 15 has a class in the table above; reading a volume
  // and writing nothing, it has none.
  EXPECT_EQ(cpuClassFor(builder.net(), volumeOutput, QenN_LayerCode{15}), 0U);
  writer::Node sink(builder, {tensor(kFloat32)}, {});
  EXPECT_EQ(cpuClassFor(builder.net(), described(sink), QenN_LayerCode{15}), 0x83U);
}

// The first three rows are the shapes that go to the cached class: 3 x 3 with stride 2, 1 x 1, and
// one group for each channel. Most later rows change one property of such a convolution, to show
// that this alone sends it to the general class; the kPrelu and plain kUint8 rows show what
// doesn't. Dilation is tried on each axis by itself, so a check of one axis only would fail.
TEST(Choosers, TakeTheCachedConvolutionOnlyWhereItHasAKernel) {
  using writer::Convolution;
  constexpr ClassId kGeneral = 0x6D, kCached = 0x36F;
  const struct {
    Convolution conv;
    int channels;
    ClassId chosen;
    QenN_DataType type = kFloat32;
    // Edits the stored parameters after the writer has laid them out, for the properties that the
    // rows don't set through Convolution. By default it changes nothing.
    void (*spoil)(QenN_ConvParam&) = [](QenN_ConvParam&) {};
  } cases[] = {
      {{.outputs = 8, .kernel = {3, 3}, .stride = {2, 2}}, 4, kCached},
      {{.outputs = 8}, 4, kCached},
      {{.outputs = 4, .kernel = {3, 3}, .groups = 4}, 4, kCached},
      {{.outputs = 8, .kernel = {3, 3}, .padValue = 1.0F}, 4, kGeneral},
      {{.outputs = 8, .kernel = {3, 3}, .groups = 2}, 4, kGeneral},
      {{.outputs = 8, .kernel = {3, 3}, .dilation = {2, 2}}, 4, kGeneral},
      {{.outputs = 8, .stride = {2, 2}}, 4, kGeneral},
      {{.outputs = 1}, 1, kGeneral},
      {{.outputs = 8}, 4, kGeneral, kUint16},
      {{.outputs = 8,
        .kernel = {3, 3},
        .activation = Activation::kPrelu,
        .slopes = randomValues(8, 1)},
       4,
       kCached},
      {{.outputs = 8, .kernel = {3, 3}, .padType = QenN_PadType::kReflect}, 4, kGeneral},
      {{.outputs = 8, .kernel = {3, 3}, .dilation = {1, 2}}, 4, kGeneral},
      {{.outputs = 8, .kernel = {3, 3}, .dilation = {2, 1}}, 4, kGeneral},
      {{.outputs = 8, .kernel = {3, 3}},
       4,
       kGeneral,
       kFloat32,
       [](QenN_ConvParam& param) { param.split_count = 2; }},
      {{.outputs = 8}, 4, kCached, kUint8},
      {{.outputs = 8}, 4, kGeneral, kUint8, [](QenN_ConvParam& param) { param.per_channel = 1; }},
  };
  for (const auto& test : cases) {
    const Described<QenN_Layer> layer(test.conv, {{1, test.channels, 8, 8}}, {test.type});
    test.spoil(layer.node().net()[layer.node().layerRef().as<QenN_ConvLayer>()].param);
    EXPECT_EQ(
        cpuClassFor(layer.node().net(), layer.node().layerRef(), QenN_LayerCode::kConvolution),
        test.chosen)
        << &test - cases;
  }
  // Filters that come from a second input.
  const Described<QenN_Layer> twoInputs(Convolution{.outputs = 8}, {{1, 4, 8, 8}, {8, 4, 1, 1}});
  EXPECT_EQ(cpuClassFor(twoInputs.node().net(), twoInputs.node().layerRef(),
                        QenN_LayerCode::kConvolution),
            kGeneral);
}

// A chosen class that the registry holds computes the layer class of the code it was chosen for:
// a row of either table that names another code's class fails here.
TEST(Choosers, EveryRegisteredChoiceServesItsCode) {
  // Choices the registry doesn't hold are skipped, so the test could pass without comparing
  // anything. The count guards against that: 4 formats, 131 codes and 2 choosers make 1048
  // choices, of which more than 150 must have been compared.
  int checked = 0;
  for (const writer::Format format :
       {writer::Format{kFloat32}, writer::Format{kUint8}, writer::Format{kFloat32, Layout::kNcdhw},
        writer::Format{kUint8, Layout::kNcdhw}}) {
    for (uint32_t code = 0; code <= 130; ++code) {
      const Described<QenN_NoShape12Layer> layer(BareLayer<QenN_NoShape12Layer>{}, {Dims{}},
                                                 format);
      const writer::Node& node = layer.node();
      const QenN_LayerCode wanted{code};
      for (const ClassId id : {cpuClassFor(node.net(), node.layerRef(), wanted),
                               vulkanClassFor(node.net(), node.layerRef(), wanted)}) {
        ClassTag tag = ClassTag::of(id);
        const OpEnvClass* chosen = id != 0 ? lookUp<OpEnvClass>(node.net(), tag) : nullptr;
        if (chosen == nullptr) continue;
        // An OpEnv class names its layer class by id, so that id is looked up in turn to reach the
        // code it serves.
        ClassTag served = ClassTag::of(chosen->layerClass);
        const LayerClass* layerClass = lookUp<LayerClass>(node.net(), served);
        ASSERT_NE(layerClass, nullptr) << std::hex << id;
        EXPECT_EQ(layerClass->code, wanted) << std::hex << id;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 150);
}

// The operators' writers bind their OpEnv classes themselves; the choosers must agree.
TEST(Choosers, GenerateTheOpEnvsOfANetThatHasNone) {
  // The order matters: the convolution is picked out by its index 4 below, and the first graph is
  // used again for OpenCL. The 72 weights are 4 outputs x 2 channels x 3 x 3.
  const writer::Graph graphs[] = {
      graphOf(writer::Eltwise{}, {Dims{}, Dims{}}),
      graphOf(writer::Concat{}, {Dims{1, 2, 3, 4}, Dims{1, 3, 3, 4}}),
      graphOf(writer::Pooling{.window = {2, 2, 2, 2}}, {Dims{1, 2, 4, 4}}),
      graphOf(writer::Softmax{}, {Dims{1, 3, 2, 2}}),
      graphOf(writer::Convolution{.outputs = 4, .kernel = {3, 3}, .weights = randomValues(72, 1)},
              {Dims{1, 2, 5, 5}}),
  };
  Backends backends = onCpu();
  if (zephyl::test::hasVulkan()) std::ranges::copy(onVulkan(), std::back_inserter(backends));
  for (const Backend& backend : backends) {
    for (const writer::Graph& graph : graphs) {
      // The Vulkan convolutions exist only in stored images: there is none to generate.
      if (backend.target.device == QenN_DeviceCode::kVulkan && &graph == &graphs[4]) continue;
      SCOPED_TRACE(testing::Message() << backend.name << ": " << &graph - graphs);
      LiveNet live(graph, backend);
      ASSERT_EQ(live.created(), Result::kOk);
      QenN_Net& net = *live.handle();
      const auto layers = [&] {
        std::vector<Ref<QenN_Layer>> all;
        for (const LayerVector& list : {net.layers.inputs, net.layers.middle, net.layers.outputs}) {
          for (const Ref<QenN_Layer> layer : net.items(list)) all.push_back(layer);
        }
        return all;
      }();
      // Reads the envs afresh at each call, so the same function gives the writers' classes now
      // and the generated ones later, in the same order of layers.
      const auto envClasses = [&] {
        std::vector<ClassId> ids;
        for (const Ref<QenN_Layer> layer : layers) ids.push_back(classOf(net, net[layer].env)->id);
        return ids;
      };
      const std::vector<ClassId> stored = envClasses();
      // A net whose layers already have their envs is refused, so they must be taken off before
      // generation can be tried.
      EXPECT_EQ(QenN_GenerateOpEnvs(net), Result::kBadArgument);
      std::vector<Ref<QenN_OpEnv>> initialised;
      // Takes each env off its layer but keeps the reference, as these are the ones to be put back
      // at the end.
      for (const Ref<QenN_Layer> layer : layers)
        initialised.push_back(std::exchange(net[layer].env, {}));
      ASSERT_EQ(QenN_GenerateOpEnvs(net), Result::kOk);
      EXPECT_EQ(envClasses(), stored);
      // The generated ones never ran their init; the net releases those that did.
      for (size_t i = 0; i < layers.size(); ++i) net[layers[i]].env = initialised[i];
    }
  }
  // Where the host offers no OpenCL device, this loop checks nothing.
  for (const Backend& backend : oneOfEachDevice()) {
    if (backend.target.device != QenN_DeviceCode::kOpenCl) continue;
    const LiveNet live(graphs[0], backend);
    ASSERT_EQ(live.created(), Result::kOk);
    EXPECT_EQ(QenN_GenerateOpEnvs(*live.handle()), Result::kUnsupported);  // a device without one
  }
}

}  // namespace
}  // namespace zephyl::nn::test

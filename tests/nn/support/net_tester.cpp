#include "nn/support/net_tester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fuzz/net_input.h"
#include "nn/core/io_layers.h"
#include "nn/engine/passes.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/tensor.h"
#include "nn/support/vulkan_validation.h"
#include "support/fuzz_seeds.h"

namespace zephyl::nn::test {
namespace {

constexpr std::byte kNanByte{0xFF};

// Calls `use` with a value of the C++ type that stands for `type`.
template <class Use>
void withType(QenN_DataType type, Use use) {
  switch (type) {
    case QenN_DataType::kUint8:
      return use(uint8_t{});
    case QenN_DataType::kUint16:
      return use(uint16_t{});
    case QenN_DataType::kInt32:
      return use(int32_t{});
    default:
      return use(float{});
  }
}

std::vector<std::byte> encode(const Array& array, QenN_DataType type) {
  std::vector<std::byte> bytes(array.values.size() * elementSize(type));
  withType(type, [&]<class T>(T) {
    std::transform(array.values.begin(), array.values.end(), reinterpret_cast<T*>(bytes.data()),
                   [](double value) { return static_cast<T>(value); });
  });
  return bytes;
}

Array decode(const CallerBuffer& buffer) {
  Array array(buffer.dims);
  withType(buffer.dataType, [&]<class T>(T) {
    std::copy_n(static_cast<const T*>(buffer.data.get()), array.values.size(),
                array.values.begin());
  });
  return array;
}

CallerBuffer& callerOf(QenN_Net* net, Ref<QenN_Layer> layer) {
  return (*net)[layer.as<QenN_IoLayer>()].caller;
}

void fillBlocksWithNan(QenN_Net& net) {
  for (int32_t index = 0; OclData* block = QenN_OclMemCtx_GetBuffer(net, index); ++index) {
    const OclMapping mapping(*block);
    ASSERT_NE(mapping.bytes(), nullptr);
    std::fill_n(reinterpret_cast<std::byte*>(mapping.bytes()), block->getSize(), kNanByte);
  }
}

void fillVulkanBlocksWithNan(QenN_Net& net) {
  for (uint32_t index = 0; VulkanTensor* block = QenN_VkMemCtx_GetTensor(net, index); ++index) {
    ASSERT_TRUE(block->fillBytes(0xFF));
  }
}

writer::Model writeFor(const writer::Graph& graph, const Backend& backend) {
  if (backend.select != nullptr) backend.select();
  return write(graph, backend.target);
}

// While the tests keep fuzz seeds, a graph written for a GPU is also kept with the same graph
// written for the CPU, as a pair whose outputs the stored-net fuzzer compares.
void saveTwinSeed(const writer::Graph& graph, const Backend& backend) {
  if (std::getenv("ZEPHYL_FUZZ_SEEDS") == nullptr ||
      backend.target.device == QenN_DeviceCode::kCpu) {
    return;
  }
  try {
    const writer::Model device = writeFor(graph, backend);
    const writer::Model cpu = write(graph, cpuFloat().target);
    zephyl::test::saveFuzzSeed("pairs", fuzz::packPair(fuzz::packNet(device.image, device.params),
                                                       fuzz::packNet(cpu.image, cpu.params)));
  } catch (const writer::Error&) {
    // A graph that one of the devices cannot take makes no pair.
  }
}

void runAndCompare(LiveNet& net, Inputs inputs, Inputs expected, double tolerance) {
  ASSERT_EQ(net.run(inputs), Result::kOk);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("output " + std::to_string(i));
    expectClose(net.outputs()[i], expected[i], tolerance);
  }
}

}  // namespace

// The blocks are copied while the writer's are still alive, so the net never lies where it was
// written: an image that kept an address of its own would fail here.
LiveNet::LiveNet(const writer::Model& model)
    : model_{.image = model.image, .params = model.params},
      workspace_(Kivo_Net_Query(model_.image.data(), kQueryWorkspaceSize)) {
  zephyl::test::saveFuzzSeed("nets", fuzz::packNet(model_.image, model_.params));
  created_ = Kivo_Net_Create(&net_, model_.image.data(), model_.image.size(), model_.params.data(),
                             model_.params.size(), workspace_.data(), workspace_.size(), nullptr);
}

LiveNet::LiveNet(const writer::Graph& graph, const Backend& backend)
    : LiveNet(writeFor(graph, backend)) {}

LiveNet::~LiveNet() {
  if (net_ != nullptr) {
    EXPECT_EQ(Kivo_Net_Destroy(net_), Result::kOk);
  }
}

ClassId LiveNet::middleEnvClass(size_t index) const {
  return classOf(*net_, middleLayer<QenN_Layer>(index).env)->id;
}

Result LiveNet::run(Inputs inputs) {
  QENN_TRY(created_);
  buffers_.clear();
  for (uint32_t i = 0; i < inputs.size(); ++i) {
    const Dims& dims = inputs[i].dims;
    static_cast<void>(
        Kivo_Net_SetInputShape(net_, i, std::array{dims.n, dims.c, dims.h, dims.w, dims.d}.data()));
    buffers_.push_back(encode(inputs[i], callerOf(net_, QenN_FindInput(net_, i)).dataType));
    Kivo_Net_SetInputData(net_, i, buffers_.back().data());
  }
  const uint32_t outputCount = net_->layers.outputs.count;
  for (uint32_t i = 0; i < outputCount; ++i) {
    Kivo_Net_GetOutputShape(net_, i, nullptr, 0);  // brings the layer's dims up to date
    const CallerBuffer& caller = callerOf(net_, QenN_FindOutput(net_, i));
    buffers_.emplace_back(caller.dims.elements() * elementSize(caller.dataType), kNanByte);
    Kivo_Net_SetOutputData(net_, i, buffers_.back().data());
  }
  if (net_->device == QenN_DeviceCode::kCpu) std::ranges::fill(workspace_, kNanByte);
  if (net_->device == QenN_DeviceCode::kOpenCl) fillBlocksWithNan(*net_);
  if (net_->device == QenN_DeviceCode::kVulkan) fillVulkanBlocksWithNan(*net_);

  QENN_TRY(Kivo_Net_Forward(net_, nullptr));
  outputs_.clear();
  for (uint32_t i = 0; i < outputCount; ++i) {
    outputs_.push_back(decode(callerOf(net_, QenN_FindOutput(net_, i))));
  }
  return Result::kOk;
}

bool LiveNet::outputsUntouched() const {
  const uint32_t outputCount = net_ != nullptr ? net_->layers.outputs.count : 0;
  const size_t inputCount = buffers_.size() - std::min<size_t>(buffers_.size(), outputCount);
  return std::all_of(buffers_.begin() + static_cast<ptrdiff_t>(inputCount), buffers_.end(),
                     [](const std::vector<std::byte>& buffer) {
                       return std::ranges::all_of(buffer,
                                                  [](std::byte b) { return b == kNanByte; });
                     });
}

writer::Model writeWithPlanarCallers(const writer::Graph& graph, const Backend& backend) {
  writer::Model model = writeFor(graph, backend);
  // The written image is a net whose lists are offsets into it, readable before it is created.
  auto& net = *reinterpret_cast<QenN_Net*>(model.image.data());
  for (const LayerVector* list : {&net.layers.inputs, &net.layers.outputs}) {
    for (const Ref<QenN_Layer> layer : net.items(*list)) {
      net[layer.as<QenN_IoLayer>()].caller.layout = Layout::kNchw;
    }
  }
  return model;
}

std::vector<Array> randomInputs(const writer::Graph& graph, uint32_t seed, float amplitude) {
  std::vector<Array> inputs;
  for (const writer::Graph::Step& step : graph.inputs()) {
    inputs.push_back(randomArray(step.outputs[0].dims, 1000 * seed + inputs.size(), amplitude));
  }
  return inputs;
}

void expectClose(const Array& actual, const Array& expected, double tolerance) {
  ASSERT_EQ(actual.dims, expected.dims);
  double peak = 0.0;
  for (const double value : expected.values) peak = std::max(peak, std::abs(value));
  for (size_t i = 0; i < expected.values.size(); ++i) {
    if (std::abs(actual.values[i] - expected.values[i]) <= tolerance * peak) continue;
    const int64_t row = static_cast<int64_t>(i) / expected.dims.w;
    FAIL() << "plane " << row / expected.dims.h << ", row " << row % expected.dims.h << ", column "
           << i % expected.dims.w << " is " << actual.values[i] << ", not " << expected.values[i]
           << " (peak " << peak << ")";
  }
}

void expectMatchesReference(const writer::Graph& graph, const Check& check) {
  const std::vector<Array> inputs = check.inputs.empty() ? randomInputs(graph) : check.inputs;
  const std::vector<Array> expected = evaluate(graph, inputs);
  std::vector<Array> reshaped;
  for (const Dims& dims : check.reshapeTo)
    reshaped.push_back(randomArray(dims, 7 + reshaped.size()));
  const auto expectedReshaped = reshaped.empty() ? reshaped : evaluate(graph, reshaped);

  for (const Backend& backend : check.backends) {
    SCOPED_TRACE(backend.name);
    const double tolerance = backend.tolerance * check.toleranceFactor;
    saveTwinSeed(graph, backend);
    {
      LiveNet net(graph, backend);
      runAndCompare(net, inputs, expected, tolerance);
      if (!reshaped.empty()) {
        SCOPED_TRACE("after the reshape");
        runAndCompare(net, reshaped, expectedReshaped, tolerance);
      }
    }
    if (backend.target.device == QenN_DeviceCode::kVulkan) {
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

void expectSameOutputs(const writer::Graph& one, const writer::Graph& other,
                       const Backends& backends) {
  const std::vector<Array> inputs = randomInputs(one);
  for (const Backend& backend : backends) {
    SCOPED_TRACE(backend.name);
    LiveNet first(one, backend);
    LiveNet second(other, backend);
    ASSERT_EQ(second.run(inputs), Result::kOk);
    runAndCompare(first, inputs, second.outputs(), 0.0);
  }
}

Result resultOf(const writer::Graph& graph, const Backend& backend) {
  try {
    return LiveNet(graph, backend).run(randomInputs(graph));
  } catch (const writer::Error& error) {
    return error.result;
  }
}

}  // namespace zephyl::nn::test

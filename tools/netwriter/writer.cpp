// From a graph to the two blocks of a model.

#include "netwriter/graph.h"
#include "netwriter/image_builder.h"
#include "nn/core/containers.h"

namespace zephyl::nn::writer {
namespace {

// Walks a graph's steps once and writes them through an ImageBuilder. `tensors_` links the steps:
// each one stores its output tensors there, and later steps and the published parameters look them
// up by value index.
class GraphWriter {
 public:
  GraphWriter(const Graph& graph, const Target& target)
      : graph_(graph),
        builder_(target, 2 * graph.formats().size() + graph.outputs().size()),
        tensors_(graph.formats().size()) {}

  Model run() {
    QenN_Net& net = builder_.net();
    reserve(net.tensors, tensors_.size() + 1);
    // The order matters: a step finds its inputs only if the steps that produce them were written
    // before it, within a list as well as between lists.
    writeLayers(graph_.inputs(), net.layers.inputs);
    writeLayers(graph_.middle(), net.layers.middle);
    writeLayers(graph_.outputs(), net.layers.outputs);
    publishParameters();
    return builder_.finish();
  }

 private:
  template <class T>
  void reserve(QenN_Vector<T>& vector, size_t count) {
    // Turns a failed reservation into an Error, so no caller has to test for a full arena.
    require(QenN_Vector_Reserve(builder_.net(), vector, static_cast<uint32_t>(count)),
            "the arena is full");
  }

  void writeLayers(const std::vector<Graph::Step>& steps, LayerVector& list) {
    reserve(list, steps.size());
    for (const Graph::Step& step : steps) {
      std::vector<Ref<QenN_Tensor>> inputs;
      for (const Value& input : step.inputs) inputs.push_back(tensors_.at(input.index));
      std::vector<Ref<QenN_Tensor>> outputs;
      for (const Value& output : step.outputs) {
        outputs.push_back(builder_.addActivation(graph_.formats().at(output.index)));
        tensors_.at(output.index) = outputs.back();
      }
      Node node(builder_, std::move(inputs), std::move(outputs));
      // Describing comes before binding because bindings read what it sets, such as the output
      // dims.
      builder_.describe(*step.operation, node);
      builder_.bind(*step.operation, node, list);
    }
  }

  void publishParameters() {
    QenN_Net& net = builder_.net();
    reserve(net.parameterIds, graph_.parameters().size());
    reserve(net.parameterValues, graph_.parameters().size());
    for (const auto& [id, parameter] : graph_.parameters()) {
      // The field is located through the layer that produced the value, so this runs after all
      // layers are written. A layer at 640 and a field offset of 32 give 672.
      const Ref<QenN_Layer> layer = net[tensors_.at(parameter.value)].producer;
      const Ref<std::byte> field{layer.offset + static_cast<uint32_t>(parameter.offsetInLayer)};
      // Ids and fields are appended in step, so equal indices in the two vectors belong together.
      QenN_Vector_Append(net, net.parameterIds, id);
      QenN_Vector_Append(net, net.parameterValues, field);
    }
  }

  const Graph& graph_;
  ImageBuilder builder_;
  std::vector<Ref<QenN_Tensor>> tensors_;  // by a value's index
};

}  // namespace

const DeviceWriter& deviceWriter(QenN_DeviceCode device) {
  switch (device) {
    case QenN_DeviceCode::kCpu:
      return cpuWriter();
    case QenN_DeviceCode::kOpenCl:
      return openClWriter();
    case QenN_DeviceCode::kVulkan:
      return vulkanWriter();
    default:
      // A device code without a writer throws instead of falling back to another device.
      throw Error("nets cannot be written for this device", Result::kUnavailable);
  }
}

// The writer keeps only a reference to the graph, which outlives it because both last for this
// call.
Model write(const Graph& graph, const Target& target) { return GraphWriter(graph, target).run(); }

}  // namespace zephyl::nn::writer

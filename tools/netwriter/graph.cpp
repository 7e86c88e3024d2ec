/*
 * Grows a graph layer by layer and learns each layer's output shapes by running it in a throwaway
 * ImageBuilder. Inputs, outputs and middle layers all go through append, which records a Step and
 * numbers new values by their place in formats_. A layer that fails its trial throws before the
 * graph is changed.
 */
#include "netwriter/graph.h"

#include "netwriter/image_builder.h"

namespace zephyl::nn::writer {

Value Graph::input(const Dims& dims, const Format& format) {
  return append(inputs_, std::make_shared<OperationOf<Input>>(Input{dims}), {}, {format}).front();
}

void Graph::output(const Value& value) {
  append(outputs_, std::make_shared<OperationOf<Output>>(Output{}), {value}, {});
}

void Graph::publishParameter(uint32_t id, const Value& value, size_t offsetInLayer) {
  require(id != 0 && !parameters_.contains(id), "a parameter needs an id of its own, not 0");
  parameters_[id] = {value.index, offsetInLayer};
}

std::vector<Value> Graph::append(std::vector<Step>& steps,
                                 std::shared_ptr<const Operation> operation,
                                 std::vector<Value> inputs, const std::vector<Format>& formats) {
  // The layer is tried out alone, in a net of its own, for the shapes of its outputs.
  ImageBuilder trial({}, inputs.size() + formats.size() + 1);
  std::vector<Ref<QenN_Tensor>> sources;
  for (const Value& input : inputs) {
    sources.push_back(trial.addActivation(formats_.at(input.index)));
    // The input sizes must be in place before describe, whose shape inference reads them.
    trial.net()[sources.back()].dims = input.dims;
  }
  std::vector<Ref<QenN_Tensor>> results;
  for (const Format& format : formats) results.push_back(trial.addActivation(format));
  Node node(trial, sources, results);
  trial.describe(*operation, node);

  std::vector<Value> outputs;
  for (size_t i = 0; i < formats.size(); ++i) {
    // The index is taken before the format is pushed, so it is that format's position: with five
    // formats stored, the next value gets index 5.
    outputs.push_back({static_cast<int>(formats_.size()), trial.net()[results[i]].dims});
    formats_.push_back(formats[i]);
  }
  steps.push_back({std::move(operation), std::move(inputs), outputs});
  return outputs;
}

}  // namespace zephyl::nn::writer

// Runs graphs through the Kivo_Net_ calls. An operator's test is usually just this:
//
//   writer::Graph graph;
//   graph.output(graph.add(writer::Scale{.scale = randomValues(5, 1)}, graph.input({2, 5, 7, 9})));
//   expectMatchesReference(graph);
#pragma once

#include <cstddef>
#include <vector>

#include "netwriter/graph.h"
#include "nn/kivo.h"
#include "nn/support/backends.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {

inline constexpr Activation kActivations[] = {Activation::kNone, Activation::kRelu,
                                              Activation::kRelu6, Activation::kPrelu};

// A net created from copies of a model's blocks, each of exactly the size asked for. Its
// tensor and scratch memory is filled with NaN before every run.
class LiveNet {
 public:
  explicit LiveNet(const writer::Model& model);
  LiveNet(const writer::Graph& graph, const Backend& backend = cpuFloat());
  LiveNet(const LiveNet&) = delete;
  LiveNet& operator=(const LiveNet&) = delete;
  ~LiveNet();

  Result created() const { return created_; }
  QenN_Net* handle() const { return net_; }

  // Sets the inputs' shapes and runs, through dense buffers of the layouts and types that the net's
  // layers name. Integer types hold the arrays' values as they are. A failed create is passed on.
  Result run(Inputs inputs);
  const std::vector<Array>& outputs() const { return outputs_; }
  // Whether every output buffer of the last run still holds the NaN bytes it was filled with.
  bool outputsUntouched() const;

  // For a look at the stored objects.
  template <class Layer>
  Layer& middleLayer(size_t index = 0) const {
    return (*net_)[net_->items(net_->layers.middle)[index].template as<Layer>()];
  }
  template <class Env>
  Env& middleEnv(size_t index = 0) const {
    return (*net_)[middleLayer<QenN_Layer>(index).env.template as<Env>()];
  }
  ClassId middleEnvClass(size_t index = 0) const;

 private:
  writer::Model model_;
  std::vector<std::byte> workspace_;
  QenN_Net* net_ = nullptr;
  Result created_;
  std::vector<std::vector<std::byte>> buffers_;
  std::vector<Array> outputs_;
};

// The graph written for the back end with every caller's buffer described as planar, for frames
// whose buffers hold the tensor's own planes (a one-channel frame's rows as they are, say).
writer::Model writeWithPlanarCallers(const writer::Graph& graph, const Backend& backend);

// One random array for each of the graph's inputs, at its planned size.
std::vector<Array> randomInputs(const writer::Graph& graph, uint32_t seed = 1,
                                float amplitude = 1.0F);

// The sizes agree, and no value is further off than `tolerance` times the expected peak.
void expectClose(const Array& actual, const Array& expected, double tolerance);

struct Check {
  Backends backends = everywhere();
  std::vector<Array> inputs{};    // random ones if there are none
  std::vector<Dims> reshapeTo{};  // if given, the same net runs again with inputs of these sizes
  double toleranceFactor = 1.0;   // for deep nets, and 0 for operators that only move values
};

void expectMatchesReference(const writer::Graph& graph, const Check& check = {});

// Two graphs give the very same outputs for the same random inputs.
void expectSameOutputs(const writer::Graph& one, const writer::Graph& other,
                       const Backends& backends = oneOfEachDevice());

// The first failure of writing, creating and running the graph on random inputs.
Result resultOf(const writer::Graph& graph, const Backend& backend = cpuFloat());

// The graph of one operation on inputs of these sizes.
template <class Piece>
writer::Graph graphOf(const Piece& piece, const std::vector<Dims>& sizes) {
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (const Dims& dims : sizes) inputs.push_back(graph.input(dims));
  graph.output(graph.add(piece, inputs));
  return graph;
}

// What shape inference says to that graph.
template <class Piece>
Result shapeResult(const Piece& piece, const std::vector<Dims>& sizes) {
  try {
    graphOf(piece, sizes);
  } catch (const writer::Error& error) {
    return error.result;
  }
  return Result::kOk;
}

}  // namespace zephyl::nn::test

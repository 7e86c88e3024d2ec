// A network as the net writer takes it: operations in run order, joined by values.
//
//   Graph graph;
//   const Value image = graph.input({1, 3, 288, 288});
//   const Value scaled = graph.add(Scale{.scale = gains}, image);
//   graph.output(graph.add(Eltwise{.activation = Activation::kRelu}, {image, scaled}));
//   const Model model = write(graph, {QenN_DeviceCode::kOpenCl, QenN_DataType::kFloat16});
//
// The operations are the structs of netwriter/ops/; node.h says how to make one. Shapes come from
// the engine's own rules as the graph grows, and a layer that they reject throws Error at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "netwriter/node.h"
#include "netwriter/ops/io.h"
#include "netwriter/target.h"

namespace zephyl::nn::writer {

// An activation of the graph that made it, with the largest size at which the net can run.
struct Value {
  int index = -1;
  Dims dims;
};

// One of the structs of netwriter/ops/, with its type put aside.
class Operation {
 public:
  virtual ~Operation() = default;
  virtual const std::type_info& type() const = 0;
  virtual const void* piece() const = 0;
  virtual void describe(Node& node) const = 0;
  virtual void bindCpu(Node& node) const = 0;
  virtual void bindOpenCl(Node& node) const = 0;
  virtual void bindVulkan(Node& node) const = 0;
};

template <class Piece>
class OperationOf final : public Operation {
 public:
  explicit OperationOf(Piece piece) : piece_(std::move(piece)) {}

  const std::type_info& type() const override { return typeid(Piece); }
  const void* piece() const override { return &piece_; }
  void describe(Node& node) const override { piece_.describe(node); }

  void bindCpu(Node& node) const override {
    if constexpr (requires { &Piece::bindCpu; }) {
      piece_.bindCpu(node);
    } else {
      node.chooseCpuEnv();
    }
  }

  void bindOpenCl([[maybe_unused]] Node& node) const override {
    if constexpr (requires { &Piece::bindOpenCl; }) {
      piece_.bindOpenCl(node);
    } else {
      throw Error("the operation has no OpenCL form", Result::kUnsupported);
    }
  }

  void bindVulkan([[maybe_unused]] Node& node) const override {
    if constexpr (requires { &Piece::bindVulkan; }) {
      piece_.bindVulkan(node);
    } else {
      throw Error("the operation has no Vulkan form", Result::kUnsupported);
    }
  }

 private:
  Piece piece_;
};

class Graph {
 public:
  struct Step {
    std::shared_ptr<const Operation> operation;
    std::vector<Value> inputs;
    std::vector<Value> outputs;
  };

  // A field of the layer that produces a value.
  struct Parameter {
    int value;
    size_t offsetInLayer;
  };

  // Inputs and outputs are numbered in the order in which they are added.
  Value input(const Dims& dims, const Format& format = {});
  void output(const Value& value);

  template <class Piece>
  Value add(Piece piece, std::vector<Value> inputs, const Format& format = {}) {
    return addWithOutputs(std::move(piece), std::move(inputs), {format}).front();
  }

  template <class Piece>
  Value add(Piece piece, const Value& input, const Format& format = {}) {
    return add(std::move(piece), std::vector{input}, format);
  }

  // One output for each format.
  template <class Piece>
  std::vector<Value> addWithOutputs(Piece piece, std::vector<Value> inputs,
                                    const std::vector<Format>& formats) {
    return append(middle_, std::make_shared<OperationOf<Piece>>(std::move(piece)),
                  std::move(inputs), formats);
  }

  // Lets Kivo_Net_SetParamById change a field of the layer that produces `value`.
  void publishParameter(uint32_t id, const Value& value, size_t offsetInLayer);

  const std::vector<Step>& inputs() const { return inputs_; }
  const std::vector<Step>& middle() const { return middle_; }
  const std::vector<Step>& outputs() const { return outputs_; }
  const std::vector<Format>& formats() const { return formats_; }  // by a value's index
  const std::map<uint32_t, Parameter>& parameters() const { return parameters_; }

 private:
  std::vector<Value> append(std::vector<Step>& steps, std::shared_ptr<const Operation> operation,
                            std::vector<Value> inputs, const std::vector<Format>& formats);

  std::vector<Step> inputs_;
  std::vector<Step> middle_;
  std::vector<Step> outputs_;
  std::vector<Format> formats_;
  std::map<uint32_t, Parameter> parameters_;
};

// The same graph and target always give the same bytes.
Model write(const Graph& graph, const Target& target = {});

}  // namespace zephyl::nn::writer

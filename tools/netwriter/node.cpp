/*
 * Carries an operation's requests into the net's records for one layer. makeLayer comes first,
 * because the OpEnv, the params and the chooser all reach the net through layer_. The param calls
 * funnel downwards: values become typed elements, the device writer arranges those, and
 * addPackedParam makes the tensor record and links it. Params land in the layer's list in the
 * order of the calls. Scratch requests go on to the builder with the address of the field to fill
 * in.
 */
#include "netwriter/node.h"

#include <algorithm>

#include "netwriter/image_builder.h"
#include "nn/core/half.h"
#include "nn/engine/devices.h"
#include "nn/engine/registry.h"

namespace zephyl::nn::writer {

Node::Node(ImageBuilder& builder, std::vector<Ref<QenN_Tensor>> inputs,
           std::vector<Ref<QenN_Tensor>> outputs)
    : builder_(builder), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

const Target& Node::target() const { return builder_.target(); }

QenN_Net& Node::net() const { return builder_.net(); }

void Node::makeLayer(ClassId id) {
  layer_ = {QenN_Object_Create(net(), ClassTag::of(id))};
  require(classOf(net(), layer_) != nullptr, "the layer class is not registered");
  builder_.setList(net()[layer_].outputs, outputs_);
  builder_.setList(net()[layer_].inputs, inputs_);
}

// The memory is raw and already linked to the layer when it is returned; makeEnv then constructs
// the OpEnv in it and sets its tag.
void* Node::allocateEnv(uint32_t bytes) {
  const Ref<QenN_OpEnv> env{QenN_Arena_Alloc(net(), bytes)};
  require(static_cast<bool>(env), "the arena is full");
  net()[layer_].env = env;
  return &net()[env];
}

ClassId Node::chooseCpuEnv() {
  const QenN_Backend& backend = cpuBackend();
  const Result result = backend.chooseOpEnv(*backend.getInstance(), net(), layer_);
  if (result != Result::kOk) throw Error("the CPU has no OpEnv for this layer", result);
  builder_.restoreAlignments();
  return classOf(net(), net()[layer_].env)->id;
}

// The output's type decides, so a layer with an 8-bit output gets its values stored as float.
QenN_Tensor& Node::addParam(std::span<const float> values, const Dims& dims, Layout layout) {
  if (output().dataType != QenN_DataType::kFloat16) {
    return addTypedParam(std::as_bytes(values), QenN_DataType::kFloat32, dims, layout);
  }
  std::vector<uint16_t> halves(values.size());
  std::transform(values.begin(), values.end(), halves.begin(), floatToHalf);
  return addTypedParam(std::as_bytes(std::span(halves)), QenN_DataType::kFloat16, dims, layout);
}

// With 3 channels, no values and a fallback of 1, the param holds 1, 1, 1. Values that are given
// must number exactly `channels`, or the size check in addTypedParam throws.
QenN_Tensor& Node::addChannelParam(std::span<const float> values, int channels, float fallback) {
  const std::vector<float> filled(static_cast<size_t>(channels), fallback);
  return addParam(values.empty() ? filled : values, {.n = channels}, Layout::kVector);
}

void Node::addSlopes(Activation activation, std::span<const float> slopes) {
  if (activation == Activation::kPrelu) addChannelParam(slopes, output().dims.c);
}

QenN_Tensor& Node::addTypedParam(std::span<const std::byte> elements, QenN_DataType type,
                                 const Dims& dims, Layout layout) {
  require(static_cast<int64_t>(elements.size()) == dims.elements() * elementSize(type),
          "a param's values do not match its dims");
  // The record is made first with no bytes, since storeParam reads its type, dims and layout and
  // sets its alignment. The storage is then pointed at the arranged bytes.
  QenN_Tensor& param = addPackedParam({}, type, dims, layout);
  param.storage = addParamBytes(builder_.device().storeParam(param, elements)).biased;
  return param;
}

QenN_Tensor& Node::addPackedParam(std::span<const std::byte> bytes, QenN_DataType type,
                                  const Dims& dims, Layout layout) {
  params_.push_back(builder_.addTensor());
  builder_.setList(net()[layer_].params, params_);
  QenN_Tensor& param = net()[params_.back()];
  param.useCount = 1;
  param.storage = addParamBytes(bytes).biased;
  param.dataType = type;
  param.layout = layout;
  param.dims = dims;
  return param;
}

ParamOffset Node::addParamBytes(std::span<const std::byte> bytes) {
  return builder_.addParamBytes(bytes);
}

// A request for 0 bytes becomes 1, so that no block has an empty extent.
void Node::reserveScratch(WorkspaceOffset& field, size_t bytes) {
  builder_.reserveScratch(&field, {.extents = {std::max<int64_t>(bytes, 1), 1, 1}});
}

void Node::reserveLastingScratch(WorkspaceOffset& field, size_t bytes) {
  builder_.reserveLastingScratch(&field, {.extents = {std::max<int64_t>(bytes, 1), 1, 1}});
}

void Node::reserveBlock(int32_t& field, const QenN_Tensor& contents) {
  builder_.reserveScratch(&field, builder_.device().blockOf(contents));
}

void Node::reserveCache(size_t bytes) { builder_.reserveCache(bytes); }

void Node::formatLikeOutput(QenN_Tensor& record, const Dims& dims) const {
  record = {};
  record.dataType = output().dataType;
  record.layout = output().layout;
  record.dims = dims;
  // Comes last, because the device works the alignment out from the fields set above.
  record.alignment = builder_.device().alignmentOf(record);
}

}  // namespace zephyl::nn::writer

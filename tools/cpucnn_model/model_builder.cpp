#include "cpucnn_model/model_builder.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "cpucnn/layer_types.h"

namespace zephyl::cpucnn::model {

WeightSource::WeightSource(std::span<const float> values)
    : file_(values), random_(false), state_(0) {}
WeightSource::WeightSource(uint32_t seed)
    : random_(true), state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

std::vector<float> WeightSource::take(size_t count, float scale, float centre) {
  std::vector<float> values(count);
  if (!random_) {
    if (file_.size() - used_ < count) {
      failed_ = true;
      return values;
    }
    std::copy_n(file_.begin() + used_, count, values.begin());
    used_ += count;
    return values;
  }
  for (float& v : values) {
    // A 64-bit linear congruential step; the top 24 bits make a uniform value in [0, 1).
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    const float unit = static_cast<float>(state_ >> 40) / 16777216.0f;
    v = centre + scale * (2.0f * unit - 1.0f);
  }
  return values;
}

bool WeightSource::exhausted() const { return random_ || (!failed_ && used_ == file_.size()); }

NetBuilder::NetBuilder(int framework, std::array<int, 4> header)
    : framework_(framework), header_(header) {}

Tensor NetBuilder::image(int c, int h, int w, int dim) { return {next_++, dim, c, h, w}; }

void NetBuilder::add(Layer layer) { layers_.push_back(std::move(layer)); }
void NetBuilder::input(const Tensor& image, const std::string& name) {
  inputs_.emplace_back(image, name);
}
void NetBuilder::output(const Tensor& image, const std::string& name) {
  outputs_.emplace_back(image, name);
}

namespace {

// Only the last writer of a net output's image marks it as the net's output.
bool isNetOutput(const std::vector<Layer>& layers, size_t index, const Tensor& t,
                 const std::vector<std::pair<Tensor, std::string>>& outputs) {
  bool named = false;
  for (const auto& [image, name] : outputs) named = named || image.number == t.number;
  if (!named) return false;
  for (size_t later = index + 1; later < layers.size(); ++later)
    for (const Tensor& o : layers[later].out)
      if (o.number == t.number) return false;
  return true;
}

void putTensor(std::vector<float>& proto, const Tensor& t, uint32_t mark, uint32_t role) {
  for (const float v :
       {static_cast<float>(imageId(t.number, mark, role)), static_cast<float>(t.dim),
        static_cast<float>(t.c), static_cast<float>(t.h), static_cast<float>(t.w)})
    proto.push_back(v);
}

void putWord(std::vector<uint8_t>& blob, uint32_t word) {
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  blob.insert(blob.end(), bytes, bytes + 4);
}

void putNames(std::vector<float>& proto, const std::vector<std::pair<Tensor, std::string>>& names,
              uint32_t mark, uint32_t role) {
  proto.push_back(static_cast<float>(names.size()));
  for (const auto& [image, name] : names) {
    proto.push_back(static_cast<float>(imageId(image.number, mark, role)));
    for (int k = 0; k < kNameValues; ++k)
      proto.push_back(static_cast<float>(nameValue(name.c_str(), k)));
  }
}

}  // namespace

Model NetBuilder::build() const {
  Model model;
  std::vector<float>& p = model.proto;
  p = {static_cast<float>(framework_),    static_cast<float>(header_[0]),
       static_cast<float>(header_[1]),    static_cast<float>(header_[2]),
       static_cast<float>(header_[3]),    static_cast<float>(kPlatform),
       static_cast<float>(layers_.size())};
  for (size_t index = 0; index < layers_.size(); ++index) {
    const Layer& layer = layers_[index];
    const LayerType& type = layerType(layer.code);
    p.push_back(static_cast<float>(layerTag(layer.code)));
    const auto field = [&](size_t k) {
      const bool isFloat = type.floatFields >> k & 1;
      const float v = layer.fields.at(k);
      p.push_back(isFloat ? v : static_cast<float>(static_cast<int32_t>(v)));
    };
    for (int k = 0; k < type.leadFields; ++k) field(k);
    if (type.inputs == Inputs::kCounted) p.push_back(static_cast<float>(layer.in.size()));
    for (const Tensor& t : layer.in) putTensor(p, t, kIdRead, kRoleInner);
    if (type.outputs == Outputs::kCounted) p.push_back(static_cast<float>(layer.out.size()));
    for (const Tensor& t : layer.out)
      putTensor(p, t, kIdWritten,
                layer.code == kInpImg                      ? kRoleNetInput
                : isNetOutput(layers_, index, t, outputs_) ? kRoleNetOutput
                                                           : kRoleInner);
    for (int k = 0; k < type.trailFields; ++k) field(type.leadFields + k);
    for (const Param& param : layer.params) {
      if (param.block == Block::kWeights) putWord(model.blob, kWeightsFloat);
      if (param.block != Block::kRaw)
        putWord(model.blob, static_cast<uint32_t>(param.values.size()));
      if (param.block == Block::kCountOnly) continue;
      for (const float v : param.values) putWord(model.blob, std::bit_cast<uint32_t>(v));
    }
  }
  p.push_back(static_cast<float>(kNameSectionTag));
  putNames(p, inputs_, kIdWritten, kRoleNetInput);
  putNames(p, outputs_, kIdWritten, kRoleNetOutput);
  return model;
}

Tensor NetBuilder::conv(const Tensor& in, int out, int kernel, int stride, int pad, bool bias,
                        int group, WeightSource& weights, int dilation) {
  const int span = dilation * (kernel - 1) + 1;
  const Tensor o =
      image(out, (in.h + 2 * pad - span) / stride + 1, (in.w + 2 * pad - span) / stride + 1);
  Layer layer{kConv,
              {float(kernel), float(kernel), float(stride), float(stride), float(dilation),
               float(dilation), float(bias), float(group), float(pad), float(pad), float(pad),
               float(pad), 0, float(pad > 0), 0, 0},
              {in},
              {o},
              {}};
  const int fanIn = in.c / group * kernel * kernel;
  layer.params.push_back(
      {Block::kWeights, weights.take(size_t(out) * fanIn, 1.7f / std::sqrt(float(fanIn)))});
  if (bias) layer.params.push_back({Block::kCounted, weights.take(out, 0.1f)});
  add(std::move(layer));
  return o;
}

Tensor NetBuilder::deconv(const Tensor& in, int out, int kernel, int stride, bool bias,
                          WeightSource& weights) {
  const Tensor o = image(out, stride * (in.h - 1) + kernel, stride * (in.w - 1) + kernel);
  Layer layer{kDeconv,
              {float(kernel), float(kernel), float(stride), float(stride), 1, 1, float(bias), 1, 0,
               0, 0, 0, 0},
              {in},
              {o},
              {}};
  const int taps = kernel * kernel;
  layer.params.push_back(
      {Block::kWeights, weights.take(size_t(in.c) * out * taps, 1.7f / std::sqrt(float(in.c)))});
  if (bias) layer.params.push_back({Block::kCounted, weights.take(out, 0.1f)});
  add(std::move(layer));
  return o;
}

Tensor NetBuilder::maxPool(const Tensor& in, int kernel, int stride) {
  const auto size = [&](int n) { return (n - kernel + stride - 1) / stride + 1; };  // rounding up
  const Tensor o = image(in.c, size(in.h), size(in.w));
  add({kPooling,
       {float(stride), float(stride), float(kernel), float(kernel), 0, 0, 0, 0, 0, 1, 0, 0},
       {in},
       {o},
       {}});
  return o;
}

Tensor NetBuilder::concat(const std::vector<Tensor>& in, int axis) {
  Tensor o = in[0];
  o.c = 0;
  for (const Tensor& t : in) o.c += t.c;
  o = image(o.c, o.h, o.w);
  add({kConcat, {float(axis)}, in, {o}, {}});
  return o;
}

void NetBuilder::batchNorm(const Tensor& t, WeightSource& weights) {
  std::vector<float> b = weights.take(t.c, 0.25f, 1.0f), a = weights.take(t.c, 0.1f);
  add({kBN, {}, {t}, {t}, {{Block::kCounted, std::move(b)}, {Block::kCounted, std::move(a)}}});
}

void NetBuilder::scale(const Tensor& t, bool bias, WeightSource& weights) {
  Layer layer{kScale, {float(bias)}, {t}, {t}, {{Block::kCounted, weights.take(t.c, 0.25f, 1.0f)}}};
  if (bias) layer.params.push_back({Block::kCounted, weights.take(t.c, 0.1f)});
  add(std::move(layer));
}

void NetBuilder::relu(const Tensor& t, int type, int slopes, WeightSource& weights) {
  add({kRelu,
       {float(type), float(slopes)},
       {t},
       {t},
       {{Block::kRaw, type == 0 ? weights.take(slopes, 0.0f) : weights.take(slopes, 0.1f, 0.3f)}}});
}

}  // namespace zephyl::cpucnn::model

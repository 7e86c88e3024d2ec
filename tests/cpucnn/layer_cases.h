// Small nets of one layer type each, read from real protos, and the double-precision yardstick
// they are judged by.
#pragma once

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net_runner.h"
#include "reference.h"

namespace zephyl::cpucnn::test {

using model::Block;
using model::Layer;
using model::Tensor;

// Builds a net whose inputs are planar float images of random values.
struct TestNet {
  explicit TestNet(int framework = kFrameworkCaffe) : framework(framework), net(framework) {}

  Tensor input(int c, int h, int w, int dim = 3) {
    const Tensor t = net.image(c, h, w, dim);
    net.add({kInpImg, {}, {}, {t}, {}});
    const std::string name = "in" + std::to_string(inputs.size());
    net.input(t, name);
    std::vector<float> data(static_cast<size_t>(t.size()));
    for (float& v : data) v = std::uniform_real_distribution<float>(-2.0f, 2.0f)(random);
    inputs.push_back({t, name, std::move(data)});
    return t;
  }
  // A layer whose output is a new image of the given size.
  Tensor layer(LayerCode code, std::vector<float> fields, std::vector<Tensor> in, Tensor outSize,
               std::vector<model::Param> params = {}) {
    const Tensor out = net.image(outSize.c, outSize.h, outSize.w, outSize.dim);
    net.add({code, std::move(fields), std::move(in), {out}, std::move(params)});
    return out;
  }
  // A layer that writes its input's image.
  void inPlace(LayerCode code, std::vector<float> fields, const Tensor& t,
               std::vector<model::Param> params = {}) {
    net.add({code, std::move(fields), {t}, {t}, std::move(params)});
  }
  void output(const Tensor& t) {
    const std::string name = "out" + std::to_string(outputs.size());
    net.output(t, name);
    outputs.push_back({t, name});
  }
  std::vector<float> values(size_t n, float low = -1.0f, float high = 1.0f) {
    std::vector<float> v(n);
    for (float& x : v) x = std::uniform_real_distribution<float>(low, high)(random);
    return v;
  }

  struct Input {
    Tensor tensor;
    std::string name;
    std::vector<float> data;
  };
  struct Output {
    Tensor tensor;
    std::string name;
  };
  int framework;
  model::NetBuilder net;
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  std::mt19937 random{5};
};

struct RunResult {
  uint32_t code = 0;
  bool created = false;
  std::vector<std::vector<float>> outputs;
};

inline RunResult run(TestNet& t) {
  RunResult result;
  const model::Model model = t.net.build();
  std::vector<DravikInpImgDesc> descs;
  for (const TestNet::Input& in : t.inputs)
    descs.push_back(inputDesc(in.name.c_str(), Dravik_PIXEL_R_G_B));
  Net net(model, descs);
  result.created = net.created();
  if (!net.created()) return result;
  std::vector<DravikImgDesc> ins, outs;
  for (TestNet::Input& in : t.inputs)
    ins.push_back(imageDesc(in.name.c_str(), kDataF32, in.tensor.c, in.tensor.h, in.tensor.w,
                            in.data.data()));
  result.outputs.resize(t.outputs.size());
  for (size_t k = 0; k < t.outputs.size(); ++k) {
    const Tensor& o = t.outputs[k].tensor;
    result.outputs[k].assign(static_cast<size_t>(o.size()), NAN);
    outs.push_back(
        imageDesc(t.outputs[k].name.c_str(), kDataF32, o.c, o.h, o.w, result.outputs[k].data()));
  }
  result.code = net.forward(ins, outs);
  return result;
}

// The largest difference from the formulas, against the largest value the formulas give.
struct Agreement {
  double worst = 0, scale = 0;
};

inline Agreement compare(TestNet& t, const RunResult& result) {
  Reference reference;
  for (const TestNet::Input& in : t.inputs)
    reference.setImage(in.tensor.number, {in.data.begin(), in.data.end()});
  reference.run(t.net.layers(), t.framework);
  Agreement a;
  for (size_t k = 0; k < t.outputs.size(); ++k) {
    const Planes& expected = reference.image(t.outputs[k].tensor.number);
    for (size_t i = 0; i < expected.size(); ++i) {
      a.scale = std::max(a.scale, std::abs(expected[i]));
      a.worst = std::max(a.worst, std::isnan(result.outputs[k][i])
                                      ? INFINITY
                                      : std::abs(expected[i] - result.outputs[k][i]));
    }
  }
  return a;
}

}  // namespace zephyl::cpucnn::test

// Small nets of one layer type each, read from real protos, and the double-precision yardstick
// they are judged by.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/cpucnn_input.h"
#include "net_runner.h"
#include "reference.h"
#include "support/fuzz_seeds.h"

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

// Runs the net of `t`, or another model that takes the same inputs and outputs.
inline RunResult run(TestNet& t, const model::Model& model) {
  RunResult result;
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

// The intact model is also kept as a seed for the CPU CNN fuzzer when seeds are collected.
inline RunResult run(TestNet& t) {
  const model::Model model = t.net.build();
  std::vector<fuzz::CpuCnnImage> inputs, outputs;
  for (const TestNet::Input& in : t.inputs)
    inputs.push_back({in.tensor.c, in.tensor.h, in.tensor.w});
  for (const TestNet::Output& out : t.outputs) {
    outputs.push_back({out.tensor.c, out.tensor.h, out.tensor.w});
  }
  zephyl::test::saveFuzzSeed("cpucnn", fuzz::packCpuCnn(inputs, outputs, model.proto, model.blob));
  return run(t, model);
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

// Runs `t` cut short at every proto value and every blob word, and with values altered at random:
// each must fail with a code or run to the end (the sanitizer builds catch any stray access).
inline void cutAndAlter(TestNet& net, unsigned seed = 11, int trials = 400) {
  const model::Model good = net.net.build();
  for (size_t n = 0; n < good.proto.size(); ++n) {
    model::Model m = good;
    m.proto.resize(n);
    run(net, m);
  }
  for (size_t n = 0; n < good.blob.size(); n += 4) {
    model::Model m = good;
    m.blob.resize(n);
    EXPECT_FALSE(run(net, m).created) << "blob cut to " << n << " bytes";
  }
  std::mt19937 random(seed);
  const float odd[] = {-1,   0,     1,     2,     3,   4,        7,       255,      256,
                       1e6f, -1e9f, 21770, 43690, NAN, INFINITY, 0x8800C, 0x77702B, 0.5f};
  for (int trial = 0; trial < trials; ++trial) {
    model::Model m = good;
    const int changes = 1 + trial % 3;
    for (int k = 0; k < changes; ++k) {
      const size_t at = random() % m.proto.size();
      m.proto[at] =
          trial % 2 ? odd[random() % std::size(odd)] : m.proto[at] + float(random() % 7) - 3;
    }
    if (trial % 4 == 0 && !m.blob.empty())
      m.blob[random() % m.blob.size()] ^= uint8_t(1u << (random() % 8));
    run(net, m);
  }
}

}  // namespace zephyl::cpucnn::test

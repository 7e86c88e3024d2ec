// Writes models for the CPU CNN engine: from a list of layers, the proto (header, one record a
// layer, the name section) and the parameter blob, in the engine's own formats. The build uses it
// to compile the face network into the library, the tests to make nets of every layer type.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cpucnn/model_format.h"

namespace zephyl::cpucnn::model {

struct Tensor {
  uint32_t number = 0;
  int dim = 3;
  int c = 1, h = 1, w = 1;

  int64_t size() const { return int64_t{c} * h * w; }
};

// How a parameter array is stored: a weight block (format word, count, floats), a counted
// vector (count, floats), or floats alone.
enum class Block { kWeights, kCounted, kRaw, kCountOnly };

struct Param {
  Block block;
  std::vector<float> values;
};

struct Layer {
  LayerCode code;
  std::vector<float> fields;  // every field after the tag but the tensors and their counts
  std::vector<Tensor> in, out;
  std::vector<Param> params;  // in blob order
};

struct Model {
  std::vector<float> proto;
  std::vector<uint8_t> blob;
};

// Where parameter arrays come from: a trained file, or seeded random values.
class WeightSource {
 public:
  // Values from a file's floats, one array after another; running out is an error.
  explicit WeightSource(std::span<const float> values);
  // Random values: uniform in +-scale where the caller asks, from a fixed seed.
  explicit WeightSource(uint32_t seed);

  // `count` values; `scale` bounds random ones around `centre`.
  std::vector<float> take(size_t count, float scale, float centre = 0.0f);
  // False when a file ran out before the model was built, or has values left over.
  bool exhausted() const;
  bool failed() const { return failed_; }

 private:
  std::span<const float> file_;
  size_t used_ = 0;
  bool random_;
  uint64_t state_;
  bool failed_ = false;
};

// Lays out layers as a proto and blob. Images are numbered from 12 on, in order of appearance.
class NetBuilder {
 public:
  explicit NetBuilder(int framework = kFrameworkCaffe, std::array<int, 4> header = {1, 5, 109, 0});

  // A new image number for an image the next layer writes.
  Tensor image(int c, int h, int w, int dim = 3);
  void add(Layer layer);
  void input(const Tensor& image, const std::string& name);
  void output(const Tensor& image, const std::string& name);
  Model build() const;
  const std::vector<Layer>& layers() const { return layers_; }

  // Layers whose record the model builder composes from named values.
  Tensor conv(const Tensor& in, int out, int kernel, int stride, int pad, bool bias, int group,
              WeightSource& weights, int dilation = 1);
  Tensor deconv(const Tensor& in, int out, int kernel, int stride, bool bias,
                WeightSource& weights);
  Tensor maxPool(const Tensor& in, int kernel, int stride);
  Tensor concat(const std::vector<Tensor>& in, int axis = 768);
  void batchNorm(const Tensor& t, WeightSource& weights);
  void scale(const Tensor& t, bool bias, WeightSource& weights);
  void relu(const Tensor& t, int type, int slopes, WeightSource& weights);

 private:
  int framework_;
  std::array<int, 4> header_;
  uint32_t next_ = 12;
  std::vector<Layer> layers_;
  std::vector<std::pair<Tensor, std::string>> inputs_, outputs_;
};

// The face network: 3 x 384 x 384 "data" in, 2 x 384 x 384 "clftopout" out.
Model faceNet(WeightSource& weights);
// The same, with its layers for a reference to run.
Model faceNet(WeightSource& weights, std::vector<Layer>* layers);

}  // namespace zephyl::cpucnn::model

// Runs a net's layer list in double precision, straight from the formulas, as the yardstick of
// the engine's results. Images are dense C x H x W arrays keyed by image number.
#pragma once

#include <map>
#include <vector>

#include "cpucnn_model/model_builder.h"

namespace zephyl::cpucnn::test {

using Planes = std::vector<double>;  // C x H x W, dense

class Reference {
 public:
  // The input layer's image, already converted to planes (the input layer's own test covers it).
  void setImage(uint32_t number, Planes planes) { images_[number] = std::move(planes); }
  void run(const std::vector<model::Layer>& layers, int framework = 170);
  const Planes& image(uint32_t number) const { return images_.at(number); }

 private:
  void runLayer(const model::Layer& layer, int framework);
  std::map<uint32_t, Planes> images_;
};

}  // namespace zephyl::cpucnn::test

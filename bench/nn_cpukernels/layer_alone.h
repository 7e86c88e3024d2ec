// Times the forward of a graph's one middle layer alone, the net around it made once and warmed.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

#include "netwriter/graph.h"
#include "nn/engine/registry.h"
#include "nn/kivo.h"
#include "support/measure.h"

namespace zephyl::bench {

// The best of `runs` forwards of the middle layer; `input` and `output` are the net's buffers.
inline double layerAloneSeconds(const nn::writer::Graph& graph, const cv::Mat& input,
                                const cv::Mat& output, int runs) {
  using namespace nn;
  writer::Model model = write(graph);
  std::vector<std::byte> workspace(Kivo_Net_Query(model.image.data(), kQueryWorkspaceSize));
  QenN_Net* net = nullptr;
  CV_Assert(Kivo_Net_Create(&net, model.image.data(), model.image.size(), model.params.data(),
                            model.params.size(), workspace.data(), workspace.size(),
                            nullptr) == Result::kOk);
  Kivo_Net_SetInputData(net, 0, input.data);
  Kivo_Net_SetOutputData(net, 0, output.data);
  CV_Assert(Kivo_Net_Forward(net, nullptr) == Result::kOk);

  const Ref<QenN_Layer> middle = net->items(net->layers.middle).front();
  const Ref<QenN_OpEnv> env = (*net)[middle].env;
  const double seconds = bestSeconds(
      [&] { CV_Assert(classOf(*net, env)->forward(*net, env, middle) == Result::kOk); }, runs);
  CV_Assert(Kivo_Net_Destroy(net) == Result::kOk);
  return seconds;
}

}  // namespace zephyl::bench

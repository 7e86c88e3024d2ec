// Runs a built-in denoiser model on the probe input stored with its weights.
#pragma once

#include <string>
#include <vector>

#include "denoisers/denoiser_graph.h"
#include "runners/net_blocks.h"

namespace zephyl::test {

struct ProbeRun {
  std::vector<float> output;    // what the engine gives
  std::vector<float> expected;  // what the trained net gave
  Status status = kOk;
};

denoisers::WeightFile weightsOf(denoisers::Kind kind);

// Runs `model` (written for 512 x 512) on `input` of dims {1, C, H, W}.
std::vector<float> runModel(const EngineModel& model, const std::vector<int>& dims,
                            const std::vector<float>& input, Status* status);

ProbeRun runProbe(const EngineModel& model, denoisers::Kind kind);

}  // namespace zephyl::test

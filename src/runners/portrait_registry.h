// The portrait segmenter's models: a process-wide table from model id to the function that
// describes the model, and the descriptions themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runners/net_blocks.h"

namespace zephyl {

inline constexpr int kQsegMaxModelId = 9999;
inline constexpr int kQsegMaxNets = 8;

// One input or output of a net. Only the product of the sizes and the channel count matter.
struct QsegTensorDesc {
  uint32_t height = 320;
  uint32_t width = 320;
  uint32_t channels = 3;
  std::array<float, 3> mean{};
  std::array<float, 3> scale{};
  float weight = 1.0F;       // read by nothing
  bool normalised = false;   // an output that is a probability already
  bool passThrough = false;  // an input that takes the prepared bytes as they are

  size_t count() const { return size_t{height} * width * channels; }
};

struct QsegNetEntry {
  EngineModel model;
  uint32_t inputCount = 0;
  uint32_t outputCount = 0;
  std::vector<QsegTensorDesc> inputs{};
  std::vector<QsegTensorDesc> outputs{};
  // Unused by every model; kept so that an entry describes a net completely.
  std::vector<std::string> inputNames{};
  std::vector<std::string> outputNames{};
  std::vector<uint8_t> flags{};
};

struct QsegNetDesc {
  uint32_t taskType = 0;
  uint32_t netCount = 0;
  uint32_t inputHeight = 0;
  uint32_t inputWidth = 0;
  uint32_t outputHeight = 0;
  uint32_t outputWidth = 0;
  uint32_t outputChannels = 0;
  std::array<QsegNetEntry, kQsegMaxNets> nets{};
};

// Fills `desc` and answers true when the id has a model.
using QsegEntry = bool (*)(QsegNetDesc* desc);

void QsegRegistry_Fill();

// The entry of an id, or null for an id that is not registered (or out of range).
QsegEntry QsegRegistry_Lookup(int32_t modelId);

bool QsegEntry_23(QsegNetDesc* desc);
bool QsegEntry_97(QsegNetDesc* desc);
bool QsegEntry_5070(QsegNetDesc* desc);
bool QsegEntry_NoModel(QsegNetDesc* desc);

}  // namespace zephyl

/*
 * Checks the arguments of the segmenter's public calls and routes the work by the engine's model
 * id and task type. QSEG_Init makes the handle, QSEG_PreProcess fills the input that
 * QSEG_DoSegment_SoftMaskOut reads, and QSEG_Uninit ends the handle. The routing decides whether
 * the input is forced through the module's resampler, whether the run has one or two stages, and
 * which routine turns the float output into mask bytes.
 */
#include "runners/portrait_segmenter.h"

#include <algorithm>
#include <cstddef>

#include "runners/portrait_engine.h"
#include "runners/portrait_output.h"
#include "runners/portrait_prepare.h"
#include "runners/portrait_two_stage.h"

namespace zephyl {
namespace {

struct IdRange {
  int32_t first, last;
};

// Models that are always prepared by the module's own resampler.
constexpr IdRange kResampledModels[] = {
    {55, 55},     {60, 60},     {74, 74},     {853, 853},   {1038, 1038}, {1041, 1042},
    {1045, 1045}, {1048, 1048}, {5007, 5008}, {5015, 5018}, {5025, 5034}, {5037, 5049},
    {5053, 5056}, {5058, 5058}, {5062, 5064}, {5068, 5069}, {5071, 5072}, {5075, 5075},
    {5087, 5087}, {7996, 7997}, {8005, 8006}, {8303, 8303},
};

enum class OutputRoutine {
  kChannelPlanesSkip1,
  kSinglePlane,
  kPerOutputSkip0,
  kChannelPlanesSkip0
};

constexpr IdRange kChannelPlanesSkip1[] = {{8000, 8003}, {8011, 8012}, {8100, 8102}, {8200, 8202},
                                           {8300, 8302}, {8304, 8304}, {2006, 2006}, {5057, 5057}};
constexpr IdRange kSinglePlane[] = {{8007, 8008}, {8204, 8205}, {8303, 8303}};
constexpr IdRange kPerOutputSkip0[] = {{76, 76}, {93, 93}, {103, 104}, {8203, 8203}};

template <size_t N>
bool listed(int32_t id, const IdRange (&ranges)[N]) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [&](const IdRange& r) { return id >= r.first && id <= r.last; });
}

// These tasks write the mask in their own run and bypass writeMask. The built-in descriptions set
// task 0, which is not among them.
bool isTwoStage(uint32_t task) {
  return task == 9 || task == 10 || task == 11 || task == 13 || task == 14 || task == 15;
}

// Tested in this order; every other id, the built-in ones among them, skips channel 0.
OutputRoutine outputRoutine(const QsegEngine& engine) {
  // The order matters for task 8: id 8000 still takes this routine, while id 76 ends in
  // kSinglePlane before its own list is tested.
  if (listed(engine.modelId, kChannelPlanesSkip1)) return OutputRoutine::kChannelPlanesSkip1;
  if (listed(engine.modelId, kSinglePlane) || engine.taskType == 8)
    return OutputRoutine::kSinglePlane;
  if (listed(engine.modelId, kPerOutputSkip0)) return OutputRoutine::kPerOutputSkip0;
  return OutputRoutine::kChannelPlanesSkip0;
}

Status writeMask(QsegEngine& engine, float* buffer, uint8_t* mask) {
  switch (outputRoutine(engine)) {
    case OutputRoutine::kChannelPlanesSkip1:
      return QsegOut_ChannelPlanes(engine, buffer, mask, 1);
    case OutputRoutine::kSinglePlane:
      return QsegOut_SinglePlane(engine, buffer, mask);
    case OutputRoutine::kPerOutputSkip0:
      return QsegOut_PerOutputPlanes(engine, buffer, mask, 0);
    case OutputRoutine::kChannelPlanesSkip0:
      return QsegOut_ChannelPlanes(engine, buffer, mask, 0);
  }
  return kBadArgument;
}

}  // namespace

// The strings are literals, so the pointers stay valid for the whole run and the caller must not
// free them.
void QSEG_GetVersion(QsegVersion* version) {
  if (version == nullptr) return;
  *version = {3,
              1,
              125231001,
              3,
              "Quendra_Partivo_3.1.125231001.3 (Apr 28 2021 11:11:23)",
              "04/28/2021",
              "Copyright (c) the Zephyl authors. All rights reserved."};
}

Status QSEG_Init(void* manager, int32_t modelId, QsegEngine** handle) {
  // A non-null `*handle` is refused, so that a live engine is not overwritten and lost.
  if (handle == nullptr || *handle != nullptr || modelId < 1 || modelId > kQsegMaxModelId) {
    return kBadArgument;
  }
  QsegRegistry_Fill();
  QsegNetDesc desc;
  const QsegEntry entry = QsegRegistry_Lookup(modelId);
  // An unregistered id such as 4 and a registered one without a model such as 3 are treated alike:
  // both hand createQsegEngine a description with a netCount of 0.
  if (entry == nullptr || !entry(&desc)) desc.netCount = 0;
  return createQsegEngine(manager, modelId, desc, handle);
}

// Null is accepted at both levels, and because `*handle` is cleared, a second call through the
// same pointer does nothing.
void QSEG_Uninit(QsegEngine** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  destroyQsegEngine(*handle);
  *handle = nullptr;
}

// Nothing is written unless all four pointers are given. `channels` counts the network's classes,
// not the planes of the mask: a two-class built-in model writes one plane.
Status QSEG_GetSegWHC(const QsegEngine* handle, int32_t* width, int32_t* height,
                      int32_t* channels) {
  if (handle == nullptr || width == nullptr || height == nullptr || channels == nullptr) {
    return kBadArgument;
  }
  *width = static_cast<int32_t>(handle->outputWidth);
  *height = static_cast<int32_t>(handle->outputHeight);
  *channels = static_cast<int32_t>(handle->outputChannels);
  return kOk;
}

Status QSEG_PreProcess(QsegEngine* handle, const OvraImage* source, const QsegRect* crop,
                       uint32_t rotation, uint8_t* input, uint8_t mode) {
  if (handle == nullptr || input == nullptr) return kBadArgument;
  const uint32_t task = handle->taskType;
  const bool resampled = task == 9 || task == 13 || task == 14 || task == 15 ||
                         listed(handle->modelId, kResampledModels);
  // The mode is replaced before the caller's value would be checked, so these models accept any
  // `mode`. For the others only 0 and 1 pass, and asking for kQsegResample directly is refused.
  if (resampled) {
    mode = kQsegResample;
  } else if (mode != kQsegBilinear && mode != kQsegArea) {
    return kBadArgument;
  }
  return QsegPrep_ToNetInput(*handle, source, crop, rotation, input, mode);
}

Status QSEG_DoSegment_SoftMaskOut(QsegEngine* handle, const uint8_t* input, uint8_t* mask) {
  if (handle == nullptr || input == nullptr || mask == nullptr) return kBadArgument;
  // Converting the first factor makes the whole product size_t. A 320 x 320 output of 2 channels
  // needs 204800 floats, which the single pass fills before writeMask reads them.
  const size_t count = size_t{handle->outputWidth} * handle->outputHeight * handle->outputChannels;
  ManagedArray<float> buffer(handle->manager, std::max<size_t>(count, 1));
  if (!buffer) return kOutOfMemory;
  if (isTwoStage(handle->taskType)) return QsegRun_TwoStage(*handle, input, mask);
  ZEPHYL_TRY(QsegRun_SinglePass(*handle, input, buffer.data()));
  return writeMask(*handle, buffer.data(), mask);
}

}  // namespace zephyl

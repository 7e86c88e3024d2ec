// The tiles, rows and passes of the square float kernels whose sums follow plans (float_plans.h).
// Each shape is instantiated in a source of its own group; nothing else includes this header.
#pragma once

#include <algorithm>

#include "imgcore/numeric.h"
#include "nn/cpukernels/conv/float_plans.h"
#include "nn/cpukernels/sum_tile.h"

namespace zephyl::nn::planned {

// The outputs of `Channels` channels from `channel` on, `Vectors` vectors from column x on, of row
// y: every input channel (or pair of them) in turn.
template <int Index, RowRole Row, ChannelRole Channel, bool Columns, int Channels, int Vectors,
          class D>
HWY_NOINLINE void sumTile(D d, const QenN_ConvKnlArgs_FL& args, int channel, int y, int x) {
  constexpr PlannedShape kPlanned = kPlannedShapes[Index];
  constexpr FixedShape kShape = kPlanned.shape;
  constexpr int kFilterTaps = kShape.rows * kShape.columns;
  const int inputs = args.iInpImgChnl;
  PlanStep step{args.pfInpImgData + ptrdiff_t{y} * kShape.stride * args.iInpImgWth +
                    ptrdiff_t{x} * kShape.stride,
                args.iInpImgWth, args.iInpImgPlane,
                args.pfKnlData + ptrdiff_t{channel} * inputs * kFilterTaps,
                ptrdiff_t{inputs} * kFilterTaps};

  PlanValues<D, Channels, Vectors> outputs;
  for (int c = 0; c < Channels; ++c) {
    const hn::Vec<D> bias = hn::Set(d, args.iBiasFlag == 1 ? args.pfBiasData[channel + c] : 0.0F);
    for (int v = 0; v < Vectors; ++v) outputs[c][v] = bias;
  }
  constexpr Role kOne{Row, Channel, StepRole::kOneInput};
  constexpr Role kPair{Row, Channel, StepRole::kInputPair};
  int i = 0;
  if constexpr (kPlanned.pairsInputs) {
    for (; i + 1 < inputs; i += 2) {
      applyPlan<PlanOf<Index, kPair, Columns>::kPlan, kShape, Channels, Vectors>(d, step, outputs);
      step.input += 2 * step.planeStride;
      step.filters += 2 * kFilterTaps;
    }
  }
  for (; i < inputs; ++i) {
    applyPlan<PlanOf<Index, kOne, Columns>::kPlan, kShape, Channels, Vectors>(d, step, outputs);
    step.input += step.planeStride;
    step.filters += kFilterTaps;
  }

  float* sums = args.pfOutImgData + ptrdiff_t{channel} * args.iOutImgPlane +
                ptrdiff_t{y} * args.iOutImgWth + x;
  for (int c = 0; c < Channels; ++c) {
    for (int v = 0; v < Vectors; ++v) {
      hn::StoreU(outputs[c][v], d, sums + c * ptrdiff_t{args.iOutImgPlane} + v * hn::MaxLanes(d));
    }
  }
}

// Columns [0, end) of a row, a multiple of four, in tiles that move left to end with it.
template <int Index, RowRole Row, ChannelRole Channel, int Channels, int Vectors>
void sumGroups(const QenN_ConvKnlArgs_FL& args, int channel, int y, int end) {
  const hn::ScalableTag<float> d;
  constexpr int kLanes = hn::MaxLanes(d);
  constexpr int kPixels = Vectors * kLanes;
  if (end >= kPixels) {
    for (int x = 0; x < end; x += kPixels)
      sumTile<Index, Row, Channel, false, Channels, Vectors>(d, args, channel, y,
                                                             std::min(x, end - kPixels));
  } else if (end >= kLanes) {
    for (int x = 0; x < end; x += kLanes)
      sumTile<Index, Row, Channel, false, Channels, 1>(d, args, channel, y,
                                                       std::min(x, end - kLanes));
  } else {
    for (int x = 0; x < end; x += 4)
      sumTile<Index, Row, Channel, false, Channels, 1>(hn::CappedTag<float, 4>(), args, channel, y,
                                                       x);
  }
}

// Vector registers for the values of a tile: as many as a tile of plain chains keeps its sums in
// (12 of the 16 of AVX2, 24 of the 32 of NEON).
constexpr int kValueRegisters = kTileChannels * kTilePixels<float> / kSumLanes;
constexpr int kMostVectors = kTilePixels<float> / kSumLanes;

// Channels and vectors of a tile whose values, all those the plan holds at once, fit them.
struct TileSize {
  int channels;
  int vectors;
};
constexpr TileSize tileFor(int liveValues, int mostChannels = kTileChannels) {
  const int values = std::max(kValueRegisters / liveValues, 1);
  TileSize best{1, 1};
  for (int channels = mostChannels; channels >= 1; channels /= 2) {
    const int vectors = std::clamp(values / channels, 1, kMostVectors);
    if (channels * vectors <= values && channels * vectors > best.channels * best.vectors)
      best = {channels, vectors};
  }
  return best;
}

template <int Index, RowRole Row, ChannelRole Channel>
void sumGroupChannels(const QenN_ConvKnlArgs_FL& args, int first, int end, int y, int columns) {
  constexpr int kLive =
      std::max(PlanOf<Index, Role{Row, Channel, StepRole::kOneInput}, false>::kPlan.liveValues(),
               PlanOf<Index, Role{Row, Channel, StepRole::kInputPair}, false>::kPlan.liveValues());
  constexpr TileSize kBlock = tileFor(kLive);
  constexpr TileSize kSingle = tileFor(kLive, 1);
  int c = first;
  for (; c + kBlock.channels <= end; c += kBlock.channels)
    sumGroups<Index, Row, Channel, kBlock.channels, kBlock.vectors>(args, c, y, columns);
  for (; c < end; ++c) sumGroups<Index, Row, Channel, 1, kSingle.vectors>(args, c, y, columns);
}

// Column x of the channels [first, end), which all sum alike; blocks of them share each load.
template <int Index, RowRole Row>
void sumLoneColumn(const QenN_ConvKnlArgs_FL& args, int first, int end, int y, int x) {
  constexpr int kLive = std::max(
      PlanOf<Index, Role{Row, ChannelRole::kAlone, StepRole::kOneInput}, true>::kPlan.liveValues(),
      PlanOf<Index, Role{Row, ChannelRole::kAlone, StepRole::kInputPair}, true>::kPlan
          .liveValues());
  constexpr int kBlock = tileFor(kLive).channels;
  const hn::CappedTag<float, 1> one;
  int c = first;
  for (; c + kBlock <= end; c += kBlock)
    sumTile<Index, Row, ChannelRole::kAlone, true, kBlock, 1>(one, args, c, y, x);
  for (; c < end; ++c) sumTile<Index, Row, ChannelRole::kAlone, true, 1, 1>(one, args, c, y, x);
}

template <int Index, RowRole Row>
void sumRow(const QenN_ConvKnlArgs_FL& args, int y) {
  constexpr PlannedShape kPlanned = kPlannedShapes[Index];
  const int channels = args.iOutImgChnl, width = args.iOutImgWth;
  const int paired = kPlanned.pairsOutputs ? alignDown(channels, 2) : 0;
  const int groups = alignDown(width, 4);
  if (groups > 0) {
    if constexpr (kPlanned.pairsOutputs)
      sumGroupChannels<Index, Row, ChannelRole::kFirstOfPair>(args, 0, paired, y, groups);
    sumGroupChannels<Index, Row, ChannelRole::kAlone>(args, paired, channels, y, groups);
  }
  for (int x = groups; x < width; ++x) {
    const hn::CappedTag<float, 1> one;
    if constexpr (kPlanned.pairsOutputs) {
      for (int c = 0; c < paired; c += 2) {
        sumTile<Index, Row, ChannelRole::kFirstOfPair, true, 1, 1>(one, args, c, y, x);
        sumTile<Index, Row, ChannelRole::kSecondOfPair, true, 1, 1>(one, args, c + 1, y, x);
      }
    }
    sumLoneColumn<Index, Row>(args, paired, channels, y, x);
  }
}

template <int Index>
void convolvePlanned(const QenN_ConvKnlArgs_FL& args) {
  constexpr int kPass = kPlannedShapes[Index].rowsPerPass;
  const int height = args.iOutImgHgt;
  const int passes = kPass > 1 ? alignDown(std::max(height, 0), kPass) : 0;
  for (int y = 0; y < height; ++y) {
    if constexpr (kPass > 1) {
      if (y < passes) {
        if (y % kPass == 0) {
          sumRow<Index, sharedRowRole<Index>(RowRole::kFirstOfPass)>(args, y);
        } else {
          sumRow<Index, sharedRowRole<Index>(RowRole::kLaterInPass)>(args, y);
        }
        continue;
      }
    }
    sumRow<Index, RowRole::kOwnPass>(args, y);
  }
}

}  // namespace zephyl::nn::planned

// The sum of squared differences of two N x N blocks of luminance, by which tiles are matched.
#pragma once

#include <opencv2/core.hpp>

#include "imgcore/simd.h"

namespace zephyl {

// Both images are 16-bit signed with one pitch; the points are the blocks' top-left samples.
template <int N>
uint32_t blockSsd(const cv::Mat& first, cv::Point a, const cv::Mat& second, cv::Point b) {
  constexpr hn::CappedTag<int16_t, N> kSamples;
  constexpr hn::Repartition<int32_t, decltype(kSamples)> kSums;
  constexpr int kStep = hn::MaxLanes(kSamples);
  const size_t pitch = first.step.p[0] / sizeof(int16_t);
  const int16_t* rowA = first.ptr<int16_t>() + a.y * pitch + a.x;
  const int16_t* rowB = second.ptr<int16_t>() + b.y * pitch + b.x;

  auto sum = hn::Zero(kSums), otherSum = hn::Zero(kSums);
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; x += kStep) {
      const auto difference = hn::Sub(hn::LoadU(kSamples, rowA + y * pitch + x),
                                      hn::LoadU(kSamples, rowB + y * pitch + x));
      sum = hn::ReorderWidenMulAccumulate(kSums, difference, difference, sum, otherSum);
    }
  }
  constexpr hn::RebindToUnsigned<decltype(kSums)> kTotal;
  return hn::GetLane(hn::SumOfLanes(kTotal, hn::BitCast(kTotal, hn::Add(sum, otherSum))));
}

}  // namespace zephyl

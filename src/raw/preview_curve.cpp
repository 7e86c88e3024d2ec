#include "raw/preview_curve.h"

#include <algorithm>

#include "imgcore/curves.h"

namespace zephyl {
namespace {

// The first three points are in line, which keeps the toe straight up to 12.
constexpr CurvePoint kPoints[] = {
    {0, 0},        {12, 720},     {16, 960},     {32, 1824},    {64, 3232},    {128, 5520},
    {256, 8704},   {512, 12528},  {768, 14592},  {896, 15488},  {960, 15936},  {1000, 16208},
    {1017, 16326}, {1020, 16336}, {1021, 16335}, {1022, 16331}, {1023, 16324},
};

}  // namespace

const PreviewCurve& previewToneCurve() {
  static const PreviewCurve curve = [] {
    PreviewCurve entries;
    std::ranges::copy(MonotoneCurve(kPoints).table<uint16_t>(entries.size()), entries.begin());
    return entries;
  }();
  return curve;
}

}  // namespace zephyl

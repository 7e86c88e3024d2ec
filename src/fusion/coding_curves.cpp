/*
 * Supplies three lookup tables between code scales, each built on first use and then shared by
 * reference for the life of the program. The decode table is interpolated directly from its
 * calibrated points. The other two invert an existing rising table, the preview curve or the
 * decode table, and then add a correction that brings them onto their own points. Asking for the
 * encode table therefore builds the decode table too.
 */
#include "fusion/coding_curves.h"

#include <algorithm>
#include <span>

#include "imgcore/curves.h"
#include "raw/preview_curve.h"

namespace zephyl {
namespace {

// The calibrated entries of each curve.
constexpr CurvePoint kLinearisationPoints[] = {
    {0, 0},     {16, 16},    {32, 33},    {64, 68},    {128, 147},  {256, 343},   {384, 600},
    {512, 927}, {640, 1364}, {768, 1960}, {896, 2931}, {960, 3511}, {1000, 3881}, {1023, 4095}};

constexpr CurvePoint kDecodePoints[] = {
    {0, 0},      {1, 2},      {2, 4},      {3, 7},      {32, 64},    {64, 109},
    {96, 145},   {128, 179},  {160, 212},  {192, 246},  {224, 285},  {256, 327},
    {288, 375},  {320, 426},  {352, 482},  {384, 542},  {416, 607},  {448, 675},
    {480, 749},  {512, 826},  {544, 912},  {576, 1010}, {608, 1124}, {640, 1248},
    {672, 1378}, {704, 1536}, {736, 1739}, {768, 1943}, {800, 2159}, {832, 2388},
    {864, 2620}, {896, 2887}, {928, 3182}, {960, 3475}, {992, 3763}, {1023, 4095}};

constexpr CurvePoint kEncodePoints[] = {
    {0, 0},      {1, 0},      {2, 0},      {3, 1},       {128, 80},    {256, 200},
    {384, 296},  {512, 368},  {640, 431},  {768, 488},   {896, 537},   {1024, 580},
    {1152, 616}, {1280, 648}, {1408, 677}, {1536, 704},  {1664, 725},  {1792, 744},
    {1920, 764}, {2048, 784}, {2176, 802}, {2304, 820},  {2432, 838},  {2560, 856},
    {2688, 872}, {2816, 888}, {2944, 902}, {3072, 916},  {3200, 929},  {3328, 944},
    {3456, 957}, {3584, 972}, {3712, 986}, {3840, 1000}, {3968, 1012}, {4095, 1023}};

// Where a rising table, read between its entries too, first reaches a value; its peak if never.
double positionOf(std::span<const uint16_t> table, double value) {
  // The search stops at the first peak, so entries after it cannot mislead it.
  const auto peak = std::ranges::max_element(table);
  const auto above = std::lower_bound(table.begin(), peak, value);
  const auto position = static_cast<double>(above - table.begin());
  if (above == table.begin() || *above < value) return position;
  // The entry before is below the value and this one is not, so the divisor is never zero. In a
  // table starting 0, 2, 4, 7 the value 3 stops at index 2 and gives 2 - (4 - 3) / (4 - 2) = 1.5.
  return position - (*above - value) / (*above - above[-1]);
}

// The table of positionOf(forward, i * inputScale) * outputScale, bent just enough to pass through
// the calibrated points, of which the last is the last entry.
std::vector<uint16_t> inverseThrough(std::span<const uint16_t> forward, double inputScale,
                                     double outputScale, std::span<const CurvePoint> points) {
  const auto inverse = [&](double i) { return positionOf(forward, i * inputScale) * outputScale; };
  std::vector<CurvePoint> misses;
  // Records how far the plain inverse falls short at each point. For the encode curve, code 3
  // inverts to 1.5 but its point says 1, so the miss is -0.5.
  for (const CurvePoint& point : points) misses.push_back({point.x, point.y - inverse(point.x)});
  const MonotoneCurve correction(misses);

  std::vector<uint16_t> table(static_cast<size_t>(points.back().x) + 1);
  uint16_t previous = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto x = static_cast<double>(i);
    // Taking the larger of this and the previous entry keeps the table from ever falling, even
    // where the correction drops faster than the inverse climbs.
    table[i] = previous = std::max(previous, roundCast<uint16_t>(inverse(x) + correction(x)));
  }
  return table;
}

}  // namespace

const std::vector<uint16_t>& linearisationCurve() {
  // The preview curve maps 10 bits to 14.
  static const auto curve = inverseThrough(previewToneCurve(), 16, 4, kLinearisationPoints);
  return curve;
}

const std::vector<uint16_t>& DRO_DecodeCurve() {
  static const auto curve = MonotoneCurve(kDecodePoints).table<uint16_t>(kMaxCode + 1);
  return curve;
}

const std::vector<uint16_t>& DRO_EncodeCurve() {
  static const auto curve = inverseThrough(DRO_DecodeCurve(), 1, 1, kEncodePoints);
  return curve;
}

}  // namespace zephyl

#include <algorithm>

#include "nn/cpukernels/conv/row_kernel.h"
#include "nn/cpukernels/conv/sum_plan.h"

namespace zephyl::nn {
namespace {

// Roles an output plays in a step, where a shape's order of sums depends on them.
enum class RowRole : uint8_t { kOwnPass, kFirstOfPass, kLaterInPass };
// Groups of paired channels see kFirstOfPair for both channels of a pair.
enum class ChannelRole : uint8_t { kAlone, kFirstOfPair, kSecondOfPair };
enum class StepRole : uint8_t { kOneInput, kInputPair };

struct Role {
  RowRole row = RowRole::kOwnPass;
  ChannelRole channel = ChannelRole::kAlone;
  StepRole step = StepRole::kOneInput;
};

// A shape whose sums follow fixed plans: for the groups of four columns and for the columns left
// over at the end of a row (all of them in rows narrower than four).
struct PlannedShape {
  FixedShape shape;
  int rowsPerPass;    // rows in a pass (1, 2 or 4); the rows left over take a pass each
  bool pairsOutputs;  // output channels in pairs, an odd last one alone
  bool pairsInputs;   // input channels in pairs, an odd last one alone
  SumPlan (*group)(Role role);
  SumPlan (*tail)(Role role);
};

// Taps by their number in row-major order.
template <int Count>
constexpr TapList numberedTaps(const int (&numbers)[Count], int columns) {
  TapList list;
  for (int number : numbers) list.add(0, number / columns, number % columns);
  return list;
}

// The taps of a step with two input channels: the first's, then the second's.
constexpr TapList bothInputs(const TapList& first, Role role) {
  if (role.step == StepRole::kOneInput) return first;
  TapList second = first;
  for (int i = 0; i < second.count; ++i) second.taps[i].channel = 1;
  return first + second;
}

// The taps of one filter column from the top row down, starting with a product: a group's sum
// by column, or lane k of a single column.
constexpr int columnSum(PlanBuilder& plan, int rows, int column) {
  return plan.product(filterColumn(rows, column));
}

// Four lanes added pairwise, (l0 + l1) + (l2 + l3), as a vector's lanes are added across.
constexpr int lanesAcross(PlanBuilder& plan, const int (&lanes)[4]) {
  return plan.add(plan.add(lanes[0], lanes[1]), plan.add(lanes[2], lanes[3]));
}

// Four sums by filter column: the first starts from the output.
constexpr int byFilterColumn(PlanBuilder& plan, const TapList& first, int rows) {
  const int sums[4] = {plan.fused(plan.output(), first), columnSum(plan, rows, 1),
                       columnSum(plan, rows, 2), columnSum(plan, rows, 3)};
  return lanesAcross(plan, sums);
}

// 2x2, stride 1, input channels in pairs. Groups: A, the products of filter row 0 (the first
// channel's, then the second's), starts with a product; B, those of row 1, starts from the
// output; out = A + B. Single columns: lane (row, column) is that tap of the first channel with
// the second's fused on top; out + ((l0 + l2) + (l1 + l3)).
constexpr SumPlan groups2x2S1(Role role) {
  PlanBuilder plan;
  const int a = plan.product(bothInputs(filterRows(0, 1, 2), role));
  const int b = plan.fused(plan.output(), bothInputs(filterRows(1, 2, 2), role));
  return plan.finish(plan.add(a, b));
}
constexpr SumPlan tails2x2S1(Role role) {
  PlanBuilder plan;
  int lanes[4];
  for (int i = 0; i < 4; ++i)
    lanes[i] = plan.product(bothInputs(TapList().add(0, i / 2, i % 2), role));
  const int sum = plan.add(plan.add(lanes[0], lanes[2]), plan.add(lanes[1], lanes[3]));
  return plan.finish(plan.add(plan.output(), sum));
}

// 2x2, stride 2, input channels in pairs. Groups: the first channel's four taps from a product,
// the output added, the second channel's taps fused on; a lone channel's taps fuse onto the
// output. Single columns: both channels' taps in one chain from a product, the output last.
constexpr SumPlan groups2x2S2(Role role) {
  PlanBuilder plan;
  if (role.step == StepRole::kOneInput)
    return plan.finish(plan.fused(plan.output(), rowMajor(2, 2)));
  const int first = plan.add(plan.product(rowMajor(2, 2, 0)), plan.output());
  return plan.finish(plan.fused(first, rowMajor(2, 2, 1)));
}
constexpr SumPlan tails2x2S2(Role role) {
  PlanBuilder plan;
  return plan.finish(plan.add(plan.product(bothInputs(rowMajor(2, 2), role)), plan.output()));
}

// 3x3, stride 1: groups fuse the nine taps onto the output. Single columns: lane k is filter
// column k from a product, lane 3 is zero; out + ((l0 + l1) + (l2 + l3)).
constexpr SumPlan groups3x3S1(Role) {
  PlanBuilder plan;
  return plan.finish(plan.fused(plan.output(), rowMajor(3, 3)));
}
constexpr SumPlan tails3x3S1(Role) {
  PlanBuilder plan;
  const int lanes[4] = {columnSum(plan, 3, 0), columnSum(plan, 3, 1), columnSum(plan, 3, 2),
                        plan.zero()};
  return plan.finish(plan.add(plan.output(), lanesAcross(plan, lanes)));
}

// Dilated 3x3: L = out + filter column 0, M and R filter columns 1 and 2 from zero, bracketed
// as each dilation does. Single columns: the nine taps from a product, the output last.
enum class Bracket { kLeftMiddleFirst, kLeftRightFirst, kMiddleThenLeftRight };
template <Bracket Order>
constexpr SumPlan groups3x3Dilated(Role) {
  PlanBuilder plan;
  const int left = plan.fused(plan.output(), filterColumn(3, 0));
  const int middle = plan.fused(plan.zero(), filterColumn(3, 1));
  const int right = plan.fused(plan.zero(), filterColumn(3, 2));
  if constexpr (Order == Bracket::kLeftMiddleFirst)
    return plan.finish(plan.add(plan.add(left, middle), right));
  if constexpr (Order == Bracket::kLeftRightFirst)
    return plan.finish(plan.add(plan.add(left, right), middle));
  return plan.finish(plan.add(middle, plan.add(left, right)));
}
constexpr SumPlan tailsProductThenOutput(int rows, int columns) {
  PlanBuilder plan;
  return plan.finish(plan.add(plan.product(rowMajor(rows, columns)), plan.output()));
}
constexpr SumPlan tails3x3Dilated(Role) { return tailsProductThenOutput(3, 3); }

// 3x3, stride 2, output channels in pairs. Groups of a pair: S1 = out + filter column 0, S2 =
// columns 1 and 2 (row-major) from a product; S1 + S2. A lone channel: one sum per filter
// column, the first from the output; (S0 + S1) + S2. Single columns: lane k is filter column k
// from a product; ((out + l0) + l2) + l1, but (l0 + l1) + (l2 + out) for a pair's second channel.
constexpr SumPlan groups3x3S2(Role role) {
  PlanBuilder plan;
  const int first = plan.fused(plan.output(), filterColumn(3, 0));
  if (role.channel == ChannelRole::kAlone) {
    const int middle = plan.add(first, columnSum(plan, 3, 1));
    return plan.finish(plan.add(middle, columnSum(plan, 3, 2)));
  }
  return plan.finish(plan.add(first, plan.product(rowsInOrder(0, 3, {1, 2}))));
}
constexpr SumPlan tails3x3S2(Role role) {
  PlanBuilder plan;
  const int l0 = columnSum(plan, 3, 0), l1 = columnSum(plan, 3, 1), l2 = columnSum(plan, 3, 2);
  if (role.channel == ChannelRole::kSecondOfPair)
    return plan.finish(plan.add(plan.add(l0, l1), plan.add(l2, plan.output())));
  return plan.finish(plan.add(plan.add(plan.add(plan.output(), l0), l2), l1));
}

// 4x4, stride 2, output channels and rows in pairs. A pair of channels fuses the sixteen taps
// onto the output. A lone channel: in a pair's first row and in a lone row, one sum per filter
// column, (C0 + C1) + (C2 + C3); in a pair's second row A = out + t0 t2 t5 t7 t8 t10 t13 t15 and
// B = t1 t3 t4 t6 t9 t11 t12 t14 from a product, A + B. Single columns: lane k is filter column
// k from a product; out + ((l0 + l2) + (l1 + l3)), a pair's second channel
// (l0 + l1) + ((l2 + l3) + out).
constexpr SumPlan groups4x4S2(Role role) {
  PlanBuilder plan;
  if (role.channel != ChannelRole::kAlone)
    return plan.finish(plan.fused(plan.output(), rowMajor(4, 4)));
  if (role.row != RowRole::kLaterInPass)
    return plan.finish(byFilterColumn(plan, filterColumn(4, 0), 4));
  const int a = plan.fused(plan.output(), numberedTaps({0, 2, 5, 7, 8, 10, 13, 15}, 4));
  const int b = plan.product(numberedTaps({1, 3, 4, 6, 9, 11, 12, 14}, 4));
  return plan.finish(plan.add(a, b));
}
constexpr SumPlan tails4x4S2(Role role) {
  PlanBuilder plan;
  const int l0 = columnSum(plan, 4, 0), l1 = columnSum(plan, 4, 1), l2 = columnSum(plan, 4, 2),
            l3 = columnSum(plan, 4, 3);
  if (role.channel == ChannelRole::kSecondOfPair)
    return plan.finish(plan.add(plan.add(l0, l1), plan.add(plan.add(l2, l3), plan.output())));
  return plan.finish(plan.add(plan.output(), plan.add(plan.add(l0, l2), plan.add(l1, l3))));
}

// 4x4, stride 4: groups fuse the sixteen taps onto the output. Single columns: lane k is filter
// column k from a product; (((out + l0) + l2) + l3) + l1.
constexpr SumPlan groups4x4S4(Role) {
  PlanBuilder plan;
  return plan.finish(plan.fused(plan.output(), rowMajor(4, 4)));
}
constexpr SumPlan tails4x4S4(Role) {
  PlanBuilder plan;
  const int l0 = columnSum(plan, 4, 0), l1 = columnSum(plan, 4, 1), l2 = columnSum(plan, 4, 2),
            l3 = columnSum(plan, 4, 3);
  return plan.finish(plan.add(plan.add(plan.add(plan.add(plan.output(), l0), l2), l3), l1));
}

// 5x5, stride 1, rows in pairs. A pair's rows: S0 = out + filter rows 0, 2 and 4, S1 = rows 1
// and 3 from a product, S0 + S1. A lone row: S0 = out + filter columns 0 and 4 (row-major),
// S1, S2, S3 = columns 1, 2, 3; (S0 + S1) + (S2 + S3). Single columns: lane k is filter column k
// from a product with tap (k, 4) fused on; the lanes added, tap (4, 4) fused on, the output last.
constexpr SumPlan groups5x5S1(Role role) {
  PlanBuilder plan;
  if (role.row == RowRole::kOwnPass)
    return plan.finish(byFilterColumn(plan, rowsInOrder(0, 5, {0, 4}), 5));
  const TapList rows = rowMajor(5, 5);
  const int even =
      plan.fused(plan.output(), rows.slice(0, 5) + rows.slice(10, 15) + rows.slice(20, 25));
  const int odd = plan.product(rows.slice(5, 10) + rows.slice(15, 20));
  return plan.finish(plan.add(even, odd));
}
constexpr SumPlan tails5x5S1(Role) {
  PlanBuilder plan;
  int lanes[4];
  for (int k = 0; k < 4; ++k) lanes[k] = plan.product(filterColumn(5, k).add(0, k, 4));
  const int sum = plan.fused(lanesAcross(plan, lanes), TapList().add(0, 4, 4));
  return plan.finish(plan.add(sum, plan.output()));
}

// 5x5, stride 2: groups as a lone row of stride 1. Single columns: lane k is filter column k
// from a product; the lanes added, the output added, filter column 4 fused on.
constexpr SumPlan groups5x5S2(Role) {
  PlanBuilder plan;
  return plan.finish(byFilterColumn(plan, rowsInOrder(0, 5, {0, 4}), 5));
}
constexpr int fourColumnsAndOutput(PlanBuilder& plan) {
  const int lanes[4] = {columnSum(plan, 5, 0), columnSum(plan, 5, 1), columnSum(plan, 5, 2),
                        columnSum(plan, 5, 3)};
  return plan.add(lanesAcross(plan, lanes), plan.output());
}
constexpr SumPlan tails5x5S2(Role) {
  PlanBuilder plan;
  return plan.finish(plan.fused(fourColumnsAndOutput(plan), filterColumn(5, 4)));
}

// 5x5, stride 3: groups fuse the 25 taps onto the output. Single columns: as stride 2, but filter
// column 4 is summed apart from a product and added last.
constexpr SumPlan fusedOntoOutput(int rows, int columns) {
  PlanBuilder plan;
  return plan.finish(plan.fused(plan.output(), rowMajor(rows, columns)));
}
constexpr SumPlan groups5x5S3(Role) { return fusedOntoOutput(5, 5); }
constexpr SumPlan tails5x5S3(Role) {
  PlanBuilder plan;
  const int four = fourColumnsAndOutput(plan);
  return plan.finish(plan.add(four, columnSum(plan, 5, 4)));
}

// 7x7, stride 1: each filter row in the column order 0 4 1 5 2 6 3, the taps dealt to S0..S3 in
// turn across the whole filter, S0 from the output; S0 + ((S1 + S2) + S3). Single columns: the
// taps fused onto the output in row-major order.
constexpr SumPlan groups7x7S1(Role) {
  PlanBuilder plan;
  const TapList order = rowsInOrder(0, 7, {0, 4, 1, 5, 2, 6, 3});
  const int s0 = plan.fused(plan.output(), order.dealt(4, 0));
  const int s1 = plan.product(order.dealt(4, 1)), s2 = plan.product(order.dealt(4, 2)),
            s3 = plan.product(order.dealt(4, 3));
  return plan.finish(plan.add(s0, plan.add(plan.add(s1, s2), s3)));
}
constexpr SumPlan tails7x7S1(Role) { return fusedOntoOutput(7, 7); }

// 7x7, stride 2: tap t of the row-major order goes to S(t mod 3), S0 from the output;
// S0 + (S1 + S2). Single columns: filter row 0 from a product, the output added, the other rows
// fused on.
constexpr SumPlan groups7x7S2(Role) {
  PlanBuilder plan;
  const TapList order = rowMajor(7, 7);
  const int s0 = plan.fused(plan.output(), order.dealt(3, 0));
  const int s1 = plan.product(order.dealt(3, 1)), s2 = plan.product(order.dealt(3, 2));
  return plan.finish(plan.add(s0, plan.add(s1, s2)));
}
constexpr SumPlan tails7x7S2(Role) {
  PlanBuilder plan;
  const int first = plan.add(plan.product(filterRows(0, 1, 7)), plan.output());
  return plan.finish(plan.fused(first, filterRows(1, 7, 7)));
}

// 7x7, stride 3: groups fuse the 49 taps onto the output. Single columns: two four-lane sums over
// the rows, of filter columns 0 to 3 and 4 to 7, each from a product; the eighth lane (a tap the
// filter does not have) is zeroed, the two added lane by lane, the lanes pairwise, the output last.
constexpr SumPlan groups7x7S3(Role) { return fusedOntoOutput(7, 7); }
constexpr SumPlan tails7x7S3(Role) {
  PlanBuilder plan;
  int lanes[4];
  for (int k = 0; k < 3; ++k) lanes[k] = plan.add(columnSum(plan, 7, k), columnSum(plan, 7, k + 4));
  lanes[3] = plan.add(columnSum(plan, 7, 3), plan.zero());
  return plan.finish(plan.add(lanesAcross(plan, lanes), plan.output()));
}

// 9x9, stride 1, rows in passes of four: one sum from the output, each filter row in the column
// order 0 8 4 1 5 2 6 3 7; a lone row takes 0 4 1 2 3 8 5 6 7. Single columns: the taps from a
// product in row-major order, the output added after the last tap in a pass of four rows and
// after the first three in a lone row.
constexpr SumPlan groups9x9S1(Role role) {
  PlanBuilder plan;
  const TapList order = role.row == RowRole::kOwnPass
                            ? rowsInOrder(0, 9, {0, 4, 1, 2, 3, 8, 5, 6, 7})
                            : rowsInOrder(0, 9, {0, 8, 4, 1, 5, 2, 6, 3, 7});
  return plan.finish(plan.fused(plan.output(), order));
}
constexpr SumPlan tails9x9S1(Role role) {
  if (role.row != RowRole::kOwnPass) return tailsProductThenOutput(9, 9);
  PlanBuilder plan;
  const TapList taps = rowMajor(9, 9);
  const int first = plan.add(plan.product(taps.slice(0, 3)), plan.output());
  return plan.finish(plan.fused(first, taps.slice(3, taps.count)));
}

constexpr FixedShape convShape(int size, int stride, int dilation = 1) {
  return {ConvFamily::kConv, size, size, stride, dilation};
}

// clang-format off
constexpr PlannedShape kPlannedShapes[] = {
    // shape               rows   pairs outputs, inputs   groups, single columns
    {convShape(2, 1),       1,    false, true,            groups2x2S1, tails2x2S1},
    {convShape(2, 2),       1,    false, true,            groups2x2S2, tails2x2S2},
    {convShape(3, 1),       1,    false, false,           groups3x3S1, tails3x3S1},
    {convShape(3, 1, 2),    1,    false, false,           groups3x3Dilated<Bracket::kLeftMiddleFirst>, tails3x3Dilated},
    {convShape(3, 1, 4),    1,    false, false,           groups3x3Dilated<Bracket::kLeftRightFirst>, tails3x3Dilated},
    {convShape(3, 1, 8),    1,    false, false,           groups3x3Dilated<Bracket::kMiddleThenLeftRight>, tails3x3Dilated},
    {convShape(3, 1, 16),   1,    false, false,           groups3x3S1, tails3x3Dilated},
    {convShape(3, 2),       1,    true,  false,           groups3x3S2, tails3x3S2},
    {convShape(4, 2),       2,    true,  false,           groups4x4S2, tails4x4S2},
    {convShape(4, 4),       1,    false, false,           groups4x4S4, tails4x4S4},
    {convShape(5, 1),       2,    false, false,           groups5x5S1, tails5x5S1},
    {convShape(5, 2),       1,    false, false,           groups5x5S2, tails5x5S2},
    {convShape(5, 3),       1,    false, false,           groups5x5S3, tails5x5S3},
    {convShape(7, 1),       1,    false, false,           groups7x7S1, tails7x7S1},
    {convShape(7, 2),       1,    false, false,           groups7x7S2, tails7x7S2},
    {convShape(7, 3),       1,    false, false,           groups7x7S3, tails7x7S3},
    {convShape(9, 1),       4,    false, false,           groups9x9S1, tails9x9S1},
};
// clang-format on

constexpr int plannedIndex(const FixedShape& shape) {
  for (int i = 0; i < static_cast<int>(std::size(kPlannedShapes)); ++i) {
    const FixedShape& planned = kPlannedShapes[i].shape;
    if (planned.family == shape.family && planned.rows == shape.rows &&
        planned.columns == shape.columns && planned.stride == shape.stride &&
        planned.dilation == shape.dilation)
      return i;
  }
  return -1;
}

template <int Index, Role R, bool Columns>
struct PlanOf {
  static constexpr SumPlan kPlan =
      Columns ? kPlannedShapes[Index].tail(R) : kPlannedShapes[Index].group(R);
};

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
          sumRow<Index, RowRole::kFirstOfPass>(args, y);
        } else {
          sumRow<Index, RowRole::kLaterInPass>(args, y);
        }
        continue;
      }
    }
    sumRow<Index, RowRole::kOwnPass>(args, y);
  }
}

template <FixedShape Shape>
void convolveInRows(const QenN_ConvKnlArgs_FL& args, const auto& bias) {
  const RowKernels<float> kernels = rowKernels<float, Shape, kTileChannels>();
  const Planes<const float> input{args.pfInpImgData, args.iInpImgChnl, args.iInpImgHgt,
                                  args.iInpImgWth,   args.iInpImgWth,  args.iInpImgPlane};
  Planes<float> output{args.pfOutImgData, args.iOutImgChnl, args.iOutImgHgt,
                       args.iOutImgWth,   args.iOutImgWth,  args.iOutImgPlane};
  // Under a filter of one column the windows of all rows follow each other, so planes too narrow
  // for a tile can be taken as one long row.
  if (kernels.shape.columns == 1 && kernels.shape.stride == 1 && input.width == output.width &&
      output.width < kTilePixels<float>) {
    output.width *= std::max(output.height, 0);
    output.height = 1;
  }
  forEachRowTask<kTileChannels>(
      kernels, input, output, args.pfKnlData,
      [&](RowKernel<float> kernel, RowTask<float>& task, int channel, int count, int y) {
        for (int c = 0; c < count; ++c) task.biases[c] = bias(channel + c);
        task.sums = output.row(channel, y);
        kernel(task);
      });
}

template <FixedShape Shape>
int32_t convolve(const QenN_ConvKnlArgs_FL& args) {
  const auto bias = [&](int channel) {
    return args.iBiasFlag == 1 ? args.pfBiasData[channel] : 0.0F;
  };
  const int pixels = std::max(args.iOutImgHgt, 0) * std::max(args.iOutImgWth, 0);
  for (int c = 0; c < args.iOutImgChnl && pixels < args.iOutImgPlane; ++c) {
    float* plane = args.pfOutImgData + ptrdiff_t{c} * args.iOutImgPlane;
    std::fill(plane + pixels, plane + args.iOutImgPlane, bias(c));
  }
  if constexpr (plannedIndex(Shape) >= 0) {
    convolvePlanned<plannedIndex(Shape)>(args);
  } else {
    convolveInRows<Shape>(args, bias);
  }
  return 0;
}

}  // namespace

#define ZEPHYL_DEFINE(family, ...)                                                           \
  int32_t ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, FL)(const QenN_ConvKnlArgs_FL* args) { \
    constexpr FixedShape kShape{ConvFamily::k##family, __VA_ARGS__};                         \
    return convolve<kShape>(*args);                                                          \
  }
ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_DEFINE)
ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_DEFINE)

#define ZEPHYL_ROW(family, ...) \
  {{ConvFamily::k##family, __VA_ARGS__}, ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, FL)},

std::span<const FixedKernel<QenN_ConvKnlArgs_FL>> fixedFloatKernels() {
  static constexpr FixedKernel<QenN_ConvKnlArgs_FL> kKernels[] = {
      ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_ROW) ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_ROW)};
  return kKernels;
}

}  // namespace zephyl::nn

// The order in which each square float kernel from 2x2 to 9x9 adds up its taps: a table of
// shapes, each with the sum plans of its groups of four columns and of its single columns.
#pragma once

#include <cstdint>
#include <iterator>

#include "nn/cpukernels/conv/fixed_kernels.h"
#include "nn/cpukernels/conv/sum_plan.h"

namespace zephyl::nn::planned {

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
inline constexpr PlannedShape kPlannedShapes[] = {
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

// The first row role whose plans, for every channel and step and both kinds of tile, are those of
// `row`: rows that sum alike run the same code, compiled once.
template <int Index>
constexpr RowRole sharedRowRole(RowRole row) {
  constexpr PlannedShape kPlanned = kPlannedShapes[Index];
  const auto alike = [&](RowRole other) {
    for (ChannelRole channel :
         {ChannelRole::kAlone, ChannelRole::kFirstOfPair, ChannelRole::kSecondOfPair}) {
      for (StepRole step : {StepRole::kOneInput, StepRole::kInputPair}) {
        const Role mine{row, channel, step}, theirs{other, channel, step};
        if (kPlanned.group(mine) != kPlanned.group(theirs) ||
            kPlanned.tail(mine) != kPlanned.tail(theirs))
          return false;
      }
    }
    return true;
  };
  for (RowRole other : {RowRole::kOwnPass, RowRole::kFirstOfPass, RowRole::kLaterInPass}) {
    if (alike(other)) return other;
  }
  return row;
}

// Convolves with the shape kPlannedShapes[Index]. Every tile of every role is unrolled tap by tap,
// so the shapes compile in several sources (planned_float_*.cpp), each under about two minutes
// with the sanitizers, and at once.
template <int Index>
void convolvePlanned(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

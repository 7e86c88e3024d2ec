// Sum plans: the fixed order in which a float kernel adds up the taps of one output.
//
// A kernel adds the contribution of each input channel (or pair of input channels) to the value an
// output holds, and rounds that into the output before the next step. A plan says how one step
// forms its value: which taps go into which partial sum, whether a partial sum starts from the
// output, from zero or with a plain product, and how the partial sums are bracketed. The same plan
// is evaluated on vectors, whose lanes are neighbouring output columns, and on single columns.
#pragma once

#include <cstdint>

#include "nn/core/padding.h"
#include "nn/cpukernels/conv/fixed_kernels.h"
#include "nn/cpukernels/sum_tile.h"

namespace zephyl::nn {

// One tap of a step: the input channel within the step (0 or 1), the filter row and column.
struct PlanTap {
  int8_t channel;
  int8_t row;
  int8_t column;

  constexpr bool operator==(const PlanTap&) const = default;
};

// The most taps one plan names: 9 x 9.
constexpr int kPlanTaps = 81;
constexpr int kPlanNodes = 20;

// An ordered list of taps, built at compile time.
struct TapList {
  PlanTap taps[kPlanTaps]{};
  int count = 0;

  constexpr TapList& add(int channel, int row, int column) {
    taps[count++] = {static_cast<int8_t>(channel), static_cast<int8_t>(row),
                     static_cast<int8_t>(column)};
    return *this;
  }
  constexpr TapList operator+(const TapList& more) const {
    TapList all = *this;
    for (int i = 0; i < more.count; ++i) all.taps[all.count++] = more.taps[i];
    return all;
  }
  constexpr TapList slice(int begin, int end) const {
    TapList some;
    for (int i = begin; i < end; ++i) some.taps[some.count++] = taps[i];
    return some;
  }
  // The taps at positions `index`, `index + every`, ...
  constexpr TapList dealt(int every, int index) const {
    TapList some;
    for (int i = index; i < count; i += every) some.taps[some.count++] = taps[i];
    return some;
  }
};

// The taps of filter rows [firstRow, endRow), row after row, the columns of each row in the order
// `columns` lists them.
template <int Columns>
constexpr TapList rowsInOrder(int firstRow, int endRow, const int (&columns)[Columns],
                              int channel = 0) {
  TapList list;
  for (int row = firstRow; row < endRow; ++row) {
    for (int column : columns) list.add(channel, row, column);
  }
  return list;
}

// Filter rows [firstRow, endRow) of a filter, row-major.
constexpr TapList filterRows(int firstRow, int endRow, int columns, int channel = 0) {
  TapList list;
  for (int row = firstRow; row < endRow; ++row) {
    for (int column = 0; column < columns; ++column) list.add(channel, row, column);
  }
  return list;
}

// All taps of a filter in row-major order.
constexpr TapList rowMajor(int rows, int columns, int channel = 0) {
  return filterRows(0, rows, columns, channel);
}

// One filter column, from the top row down.
constexpr TapList filterColumn(int rows, int column, int channel = 0) {
  TapList list;
  for (int row = 0; row < rows; ++row) list.add(channel, row, column);
  return list;
}

enum class PlanNodeKind : uint8_t { kOutput, kZero, kChain, kAdd };

struct PlanNode {
  PlanNodeKind kind = PlanNodeKind::kZero;
  int8_t first = -1;   // chain: the value the taps are fused onto, -1 for a plain first product
  int8_t second = -1;  // add: the other term
  int8_t tapBegin = 0;
  int8_t tapCount = 0;

  constexpr bool operator==(const PlanNode&) const = default;
};

struct SumPlan {
  PlanNode nodes[kPlanNodes]{};
  PlanTap taps[kPlanTaps]{};
  int nodeCount = 0;
  int tapCount = 0;
  int root = -1;

  // Alike when every node and tap is, the unused ones too: plans built alike compare equal.
  constexpr bool operator==(const SumPlan&) const = default;

  constexpr bool readsOutput(int node) const {
    const PlanNode& n = nodes[node];
    if (n.kind == PlanNodeKind::kOutput) return true;
    if (n.kind == PlanNodeKind::kAdd) return readsOutput(n.first) || readsOutput(n.second);
    return n.kind == PlanNodeKind::kChain && n.first >= 0 && readsOutput(n.first);
  }
  // Values of a whole tile alive at once while the node is evaluated: the first term of a sum is
  // held while the second is formed, and the current outputs while a later node still reads them.
  constexpr int liveValues(int node, bool outputsHeld) const {
    const PlanNode& n = nodes[node];
    if (n.kind == PlanNodeKind::kOutput) return 1;
    if (n.kind == PlanNodeKind::kChain && n.first >= 0) return liveValues(n.first, outputsHeld);
    if (n.kind != PlanNodeKind::kAdd) return 1 + (outputsHeld ? 1 : 0);
    const int first = liveValues(n.first, outputsHeld || readsOutput(n.second));
    const int second = 1 + liveValues(n.second, outputsHeld);
    return first > second ? first : second;
  }
  constexpr int liveValues() const { return liveValues(root, false); }
};

// Builds a plan from its leaves up; each call returns the new value's node.
class PlanBuilder {
 public:
  // The value the output holds before the step.
  constexpr int output() { return node({PlanNodeKind::kOutput}); }
  constexpr int zero() { return node({PlanNodeKind::kZero}); }
  // The first tap's plain product, the others fused onto it in order.
  constexpr int product(const TapList& list) { return chain(-1, list); }
  // The taps fused onto `onto` in order, one rounding each.
  constexpr int fused(int onto, const TapList& list) { return chain(onto, list); }
  constexpr int add(int first, int second) {
    PlanNode n{PlanNodeKind::kAdd};
    n.first = static_cast<int8_t>(first);
    n.second = static_cast<int8_t>(second);
    return node(n);
  }
  constexpr SumPlan finish(int root) {
    plan_.root = root;
    return plan_;
  }

 private:
  constexpr int node(PlanNode n) {
    plan_.nodes[plan_.nodeCount] = n;
    return plan_.nodeCount++;
  }
  constexpr int chain(int onto, const TapList& list) {
    PlanNode n{PlanNodeKind::kChain};
    n.first = static_cast<int8_t>(onto);
    n.tapBegin = static_cast<int8_t>(plan_.tapCount);
    n.tapCount = static_cast<int8_t>(list.count);
    for (int i = 0; i < list.count; ++i) plan_.taps[plan_.tapCount++] = list.taps[i];
    return node(n);
  }

  SumPlan plan_;
};

// Where one step of a tile reads: the input and the filters of the step's first input channel.
struct PlanStep {
  const float* input;  // at the tile's first window
  ptrdiff_t rowStride;
  ptrdiff_t planeStride;
  const float* filters;  // of the tile's first output channel
  ptrdiff_t filterStride;
};

// The input channels of a step that a plan reads: two if any tap is of the second.
constexpr int stepInputs(const SumPlan& plan) {
  for (int i = 0; i < plan.tapCount; ++i) {
    if (plan.taps[i].channel > 0) return 2;
  }
  return 1;
}

// The start of every filter row's window in each input channel of a step, and of each output
// channel's filters. Found once per step, every tap reads at a fixed distance from one of them:
// with checked pointer arithmetic, a tap's own offsets would cost more to compile than its sums.
template <FixedShape Shape, int Inputs, int Channels>
struct StepRows {
  HWY_INLINE explicit StepRows(const PlanStep& step) {
    ZEPHYL_UNROLLED
    for (int i = 0; i < Inputs; ++i) {
      const float* plane = step.input + i * step.planeStride;
      ZEPHYL_UNROLLED
      for (int row = 0; row < Shape.rows; ++row)
        windows[i][row] = plane + row * Shape.dilation * step.rowStride;
    }
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) filters[c] = step.filters + c * step.filterStride;
  }

  const float* windows[Inputs][Shape.rows];
  const float* filters[Channels];
};

template <class D, int Channels, int Vectors>
using PlanValues = hn::Vec<D>[Channels][Vectors];

// Where a chain of a large filter repeats itself: after `first` taps, `blocks` blocks of `length`
// taps, each block the one before it `rowStep` filter rows further down, then the rest. The
// blocks run as a loop, one block's taps written out: the same multiply-adds in the same order as
// when every tap is written out, in a fraction of the code. `blocks` is 0 where nothing repeats.
struct ChainBlocks {
  int first;
  int blocks;
  int length;
  int rowStep;
};

// Filters of at least this many taps: below it, the written-out chains cost little to compile and
// run faster than a loop.
constexpr int kTapsOfLoopedChains = 36;

constexpr ChainBlocks blocksOf(const SumPlan& plan, int node, int filterTaps) {
  const PlanNode& chain = plan.nodes[node];
  const PlanTap* taps = plan.taps + chain.tapBegin;
  const int count = chain.tapCount;
  const ChainBlocks none{count, 0, 0, 0};
  if (filterTaps < kTapsOfLoopedChains) return none;
  // A chain that starts with a plain product writes its first tap out.
  const int first = chain.first < 0 ? 1 : 0;
  const auto shifted = [&](const PlanTap& tap, const PlanTap& from, int rows) {
    return tap.channel == from.channel && tap.column == from.column && tap.row == from.row + rows;
  };
  for (int length = 1; 2 * length <= count - first; ++length) {
    const int rowStep = taps[first + length].row - taps[first].row;
    if (rowStep <= 0) continue;
    int blocks = 1;
    while (first + (blocks + 1) * length <= count) {
      bool repeats = true;
      for (int i = 0; i < length && repeats; ++i) {
        repeats = shifted(taps[first + blocks * length + i], taps[first + i], blocks * rowStep);
      }
      if (!repeats) break;
      ++blocks;
    }
    if (blocks >= 2) return {first, blocks, length, rowStep};
  }
  return none;
}

// values += input * weight for one tap, `rowsDown` filter rows below the tap named, for every
// channel and vector of the tile; the plain product where the tap starts its chain.
template <PlanTap Tap, bool Product, FixedShape Shape, int Channels, int Vectors, class D,
          class Rows>
HWY_INLINE void addTap(D d, const Rows& rows, int rowsDown,
                       PlanValues<D, Channels, Vectors>& values) {
  constexpr int kSpan = effectiveKernel(Shape.columns, Shape.dilation);
  constexpr int kFilterTaps = Shape.rows * Shape.columns;
  constexpr ptrdiff_t kVectorStep = ptrdiff_t{hn::MaxLanes(D())} * Shape.stride;
  const int row = Tap.row + rowsDown;
  const float* window = rows.windows[Tap.channel][row];
  hn::Vec<D> inputs[Vectors];
  ZEPHYL_UNROLLED
  for (int v = 0; v < Vectors; ++v) {
    inputs[v] = loadWindowColumn<Shape.stride, kSpan, Tap.column * Shape.dilation>(
        d, window + v * kVectorStep);
  }
  const int weight = Tap.channel * kFilterTaps + row * Shape.columns + Tap.column;
  ZEPHYL_UNROLLED
  for (int c = 0; c < Channels; ++c) {
    const hn::Vec<D> w = hn::Set(d, rows.filters[c][weight]);
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) {
      if constexpr (Product) {
        values[c][v] = hn::Mul(inputs[v], w);
      } else {
        values[c][v] = hn::MulAdd(inputs[v], w, values[c][v]);
      }
    }
  }
}

// values = the plan's node for every channel and vector of the tile.
template <const SumPlan& Plan, int Node, FixedShape Shape, int Channels, int Vectors, class D,
          class Rows>
HWY_INLINE void evaluatePlan(D d, const Rows& rows, const PlanValues<D, Channels, Vectors>& outputs,
                             PlanValues<D, Channels, Vectors>& values) {
  constexpr PlanNode kNode = Plan.nodes[Node];
  if constexpr (kNode.kind == PlanNodeKind::kOutput) {
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) values[c][v] = outputs[c][v];
    }
  } else if constexpr (kNode.kind == PlanNodeKind::kZero) {
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) values[c][v] = hn::Zero(d);
    }
  } else if constexpr (kNode.kind == PlanNodeKind::kAdd) {
    evaluatePlan<Plan, kNode.first, Shape>(d, rows, outputs, values);
    PlanValues<D, Channels, Vectors> second;
    evaluatePlan<Plan, kNode.second, Shape>(d, rows, outputs, second);
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) values[c][v] = hn::Add(values[c][v], second[c][v]);
    }
  } else {
    constexpr bool kProduct = kNode.first < 0;
    if constexpr (!kProduct) evaluatePlan<Plan, kNode.first, Shape>(d, rows, outputs, values);
    constexpr PlanTap const* kTaps = Plan.taps + kNode.tapBegin;
    constexpr ChainBlocks kBlocks = blocksOf(Plan, Node, Shape.rows * Shape.columns);
    constexpr int kFirst = kBlocks.first, kLength = kBlocks.length, kRowStep = kBlocks.rowStep;
    constexpr int kRest = kFirst + kBlocks.blocks * kLength;
    forEachIndex<kFirst>([&](auto index) ZEPHYL_INLINE_LAMBDA {
      constexpr bool kStartsChain = kProduct && decltype(index)::value == 0;
      addTap<kTaps[index], kStartsChain, Shape>(d, rows, 0, values);
    });
    for (int block = 0; block < kBlocks.blocks; ++block) {
      const int rowsDown = block * kRowStep;
      forEachIndex<kLength>([&](auto index) ZEPHYL_INLINE_LAMBDA {
        addTap<kTaps[kFirst + index], false, Shape>(d, rows, rowsDown, values);
      });
    }
    forEachIndex<kNode.tapCount - kRest>([&](auto index) ZEPHYL_INLINE_LAMBDA {
      addTap<kTaps[kRest + index], false, Shape>(d, rows, 0, values);
    });
  }
}

// outputs = the plan applied to them.
template <const SumPlan& Plan, FixedShape Shape, int Channels, int Vectors, class D>
HWY_INLINE void applyPlan(D d, const PlanStep& step, PlanValues<D, Channels, Vectors>& outputs) {
  const StepRows<Shape, stepInputs(Plan), Channels> rows(step);
  PlanValues<D, Channels, Vectors> values;
  evaluatePlan<Plan, Plan.root, Shape>(d, rows, outputs, values);
  ZEPHYL_UNROLLED
  for (int c = 0; c < Channels; ++c) {
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) outputs[c][v] = values[c][v];
  }
}

}  // namespace zephyl::nn

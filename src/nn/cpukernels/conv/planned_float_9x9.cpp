// The planned float kernel of 9x9 filters, and its rows outside passes of four. The rows in passes
// compile in planned_float_9x9_passes.cpp: each role of row costs as much as another whole shape.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

constexpr int k9x9 = plannedIndex(convShape(9, 1));
static_assert(sharedRowRole<k9x9>(RowRole::kLaterInPass) == RowRole::kFirstOfPass);
extern template void sumRow<k9x9, RowRole::kFirstOfPass>(const QenN_ConvKnlArgs_FL& args, int y);

template void convolvePlanned<k9x9>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

// The planned float kernel of 9x9 filters. The vector tiles of each role of row cost as much to
// compile as another whole shape: those of the rows outside passes of four compile in
// planned_float_9x9_tiles.cpp, those of the rows in passes in planned_float_9x9_pass_tiles.cpp.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

constexpr int k9x9 = plannedIndex(convShape(9, 1));
static_assert(sharedRowRole<k9x9>(RowRole::kLaterInPass) == RowRole::kFirstOfPass);
static_assert(!kPlannedShapes[k9x9].pairsOutputs);
extern template void sumGroupChannels<k9x9, RowRole::kOwnPass, ChannelRole::kAlone>(
    const QenN_ConvKnlArgs_FL& args, int first, int end, int y, int columns);
extern template void sumGroupChannels<k9x9, RowRole::kFirstOfPass, ChannelRole::kAlone>(
    const QenN_ConvKnlArgs_FL& args, int first, int end, int y, int columns);

template void convolvePlanned<k9x9>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

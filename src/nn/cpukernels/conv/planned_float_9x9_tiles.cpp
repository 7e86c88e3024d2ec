// The vector tiles of the rows outside passes of the planned float kernel of 9x9 filters
// (planned_float_9x9.cpp).
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void sumGroupChannels<plannedIndex(convShape(9, 1)), RowRole::kOwnPass,
                               ChannelRole::kAlone>(const QenN_ConvKnlArgs_FL& args, int first,
                                                    int end, int y, int columns);

}  // namespace zephyl::nn::planned

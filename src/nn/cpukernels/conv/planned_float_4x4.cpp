// The planned float kernels of 4x4 filters.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(4, 2))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(4, 4))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

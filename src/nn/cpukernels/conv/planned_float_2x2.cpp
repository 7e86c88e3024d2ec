// The planned float kernels of 2x2 filters.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(2, 1))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(2, 2))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

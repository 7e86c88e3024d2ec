// The planned float kernels of 5x5 filters at strides 2 and 3.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(5, 2))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(5, 3))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

// The planned float kernels of 7x7 filters at strides 1 and 2.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(7, 1))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(7, 2))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

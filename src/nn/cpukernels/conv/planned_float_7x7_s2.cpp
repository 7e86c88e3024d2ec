// The planned float kernel of 7x7 filters at stride 2.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(7, 2))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

// The planned float kernel of 5x5 filters at stride 1, whose rows go in pairs.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(5, 1))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

// The planned float kernel of 9x9 filters.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

template void convolvePlanned<plannedIndex(convShape(9, 1))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

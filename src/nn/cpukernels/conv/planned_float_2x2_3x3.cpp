// The planned float kernels of 2x2 and 3x3 filters, 3x3 plain and dilated.
#include "nn/cpukernels/conv/planned_float.h"

namespace zephyl::nn::planned {

// Compiles the convolvePlanned template for these shapes, with plannedIndex choosing each one's
// kPlannedShapes entry at compile time.
template void convolvePlanned<plannedIndex(convShape(2, 1))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(2, 2))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(3, 1))>(const QenN_ConvKnlArgs_FL& args);
// The third argument is the dilation, which spreads the nine taps without adding any: a filter row
// spans 5 columns at 2 and 33 at 16.
template void convolvePlanned<plannedIndex(convShape(3, 1, 2))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(3, 1, 4))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(3, 1, 8))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(3, 1, 16))>(const QenN_ConvKnlArgs_FL& args);
template void convolvePlanned<plannedIndex(convShape(3, 2))>(const QenN_ConvKnlArgs_FL& args);

}  // namespace zephyl::nn::planned

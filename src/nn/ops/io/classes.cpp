#include "nn/ops/families.h"
#include "nn/ops/io/unfix_point.h"

namespace zephyl::nn {

ClassList ioClasses() { return classList<kLayerClass<QenN_UnfixPointLayer>>(); }

}  // namespace zephyl::nn

// The pipeline's handle: the components that are too slow to create for every capture.
#pragma once

#include <cstdint>

namespace zephyl {

struct DuskweaveHandle {
  int32_t ai_workmode = 0;
  int64_t enable_hvx = 0;
};

}  // namespace zephyl

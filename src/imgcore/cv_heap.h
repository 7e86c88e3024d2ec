// OpenCV matrices whose pixels come from the library's own heap, so that a full-size one is
// given back to the system as soon as it is released (see platform/large_blocks.h). The allocator
// is given to the matrices that we make ourselves; OpenCV's own default is left as it is.
#pragma once

#include <opencv2/core.hpp>

namespace zq {

cv::MatAllocator* libraryHeap();

// An uninitialised rows x cols matrix on the library's heap, in large pages where it has them.
cv::Mat largeMat(int rows, int cols, int type);

}  // namespace zq

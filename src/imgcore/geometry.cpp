/*
 * Maps a coordinate outside an image to the index its border rule picks.
 */
#include "imgcore/geometry.h"

#include "imgcore/error.h"

namespace zvk {

int interpolateOutside(int p, int len, int borderType) {
  switch (borderType) {
    case kBorderReplicate:
      return p < 0 ? 0 : len - 1;
    case kBorderConstant:
      return -1;
    case kBorderWrap:
      return (p % len + len) % len;
    case kBorderReflect:
    case kBorderReflect101: {
      // With one pixel, reflect-101 would bounce between -1 and 1 for ever.
      if (len <= 1) return 0;
      // Shifts the mirror by one: for len 4, p = -1 gives 0 with the edge repeated, otherwise 1.
      // Far coordinates bounce repeatedly.
      const int repeatsEdge = borderType == kBorderReflect;
      while (p < 0 || p >= len) p = p < 0 ? -p - repeatsEdge : 2 * len - 2 + repeatsEdge - p;
      return p;
    }
  }
  fatalError(kErrorBadArgument, "Unknown/unsupported border type", "borderInterpolate",
             __FILE_NAME__, __LINE__);
}

}  // namespace zvk

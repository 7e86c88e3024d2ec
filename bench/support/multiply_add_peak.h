// The yardstick of compute-bound kernels.
#pragma once

namespace zephyl::bench {

// The most float multiply-adds a second that one thread manages, at the library's vector width.
double peakMultiplyAddsPerSecond();

}  // namespace zephyl::bench

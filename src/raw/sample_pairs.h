// Vector access to a mosaic row. Two neighbouring 16-bit samples fill one 32-bit lane, so a single
// load yields the sites of both colours, already apart and wide enough to compute with.
#pragma once

#include <cstdint>

#include "imgcore/simd.h"

namespace zephyl {

// Lane i holds samples 2i and 2i + 1.
template <class D>
struct SamplePairs {
  hn::Vec<D> first;
  hn::Vec<D> second;
};

template <class D>
HWY_INLINE SamplePairs<D> loadPairs(D d, const uint16_t* samples) {
  const auto both =
      hn::BitCast(hn::RebindToUnsigned<D>(), hn::LoadU(hn::Repartition<uint16_t, D>(), samples));
  return {hn::And(hn::BitCast(d, both), hn::Set(d, 0xFFFF)),
          hn::BitCast(d, hn::ShiftRight<16>(both))};
}

// Both must lie in 0 to 65535.
template <class D>
HWY_INLINE void storePairs(D, hn::Vec<D> first, hn::Vec<D> second, uint16_t* samples) {
  const hn::Repartition<uint16_t, D> d16;
  hn::StoreU(hn::BitCast(d16, hn::Or(first, hn::ShiftLeft<16>(second))), d16, samples);
}

}  // namespace zephyl

// The tone curve that makes linear sensor values look right: for previews, and for the synthetic
// brackets and thumbnails of the tone mapping.
#pragma once

#include <array>
#include <cstdint>

namespace zephyl {

// From a linear 10-bit value to the 14-bit scale. It rises to 16336 at 1020, and then dips a
// little.
using PreviewCurve = std::array<uint16_t, 1024>;

const PreviewCurve& previewToneCurve();

}  // namespace zephyl

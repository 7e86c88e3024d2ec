// The global tone curves that tuning strengths select: mid-tone gamma, brightness and contrast.
//
// Each builder fills 2^bits entries. The pyramid collapse, the exposure offset of the local tone
// mapping and the burst library's Bayer tone mapping all take their curves from here.
#pragma once

#include <cstdint>

namespace zephyl {

// The gamma, 0.5 to 2, of a mid-tone strength in percent. Opposite strengths give reciprocal
// gammas.
float gammaOfStrength(int strength);

// x^(1/g) for g > 1, entered through a cubic toe that limits the slope at black to 32.
void calc_gamma_toe_table(uint16_t* table, int bits, float g);

// The curve above for a gamma over 1, x^(1/gamma) with a linear toe for one below, else the
// identity.
void calc_mid_tone_table(uint16_t* table, int bits, float gamma);

// A power curve on the inverted signal; a positive strength brightens.
void calc_brightness_table(uint16_t* table, int bits, int strength);

// A piecewise linear S-curve about mid-grey; a positive strength adds contrast. A strong curve can
// reach 2^bits, one above white.
void calc_contrast_table(uint16_t* table, int bits, int strength);

}  // namespace zephyl

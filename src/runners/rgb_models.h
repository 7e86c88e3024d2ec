// What each RGB denoiser model asks of the tiles around it: the model id of an index, the channels
// of its DSP tiles, the order of its planes, how its samples are coded and whether it takes a
// noise level beside the image. The handle is set up and the tables are built from this alone.
#pragma once

#include <cstdint>

#include "runners/denoise_tiles.h"

namespace zephyl {

struct RgbModelGeometry {
  int channels = 3;             // of a DSP tile; engine tiles always hold three planes
  bool reversedPlanes = false;  // network channel k takes what channel 2 - k would, both ways
  TableFamily family = TableFamily::kGamma;
  int varianceDivisor = 1;        // of the variance-stabilising family's noise model
  bool dspNoiseLevel = false;     // a second DSP input: the level as one 16-bit sample
  bool engineNoiseLevel = false;  // an engine input 1: the level as one float
};

// Indices 0 to 77 name a model; any other value is the id itself.
int rgbModelId(int index);

RgbModelGeometry rgbModelGeometry(int modelId);

// A noise level in percent as the nets take it: a fraction of 1, or of 65535 in 16 bits (held to
// the 16-bit range).
float rgbEngineNoiseLevel(int percent);
uint16_t rgbDspNoiseLevel(int percent);

// The tables of the model's family for a run. False when memory runs out or the family has no
// tables here (the signed one).
bool buildRgbTables(const RgbModelGeometry& geometry, int inBits, int outBits, GammaTables* tables);

}  // namespace zephyl

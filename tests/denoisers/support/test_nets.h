// Small written networks for the denoisers' tests, in the forms the runners take.
#pragma once

#include <cstdint>
#include <vector>

#include "netwriter/graph.h"
#include "runners/denoise_tiles.h"

namespace zephyl::test {

// A DSP container and an engine model that the runners can be pointed at.
struct TestDenoiser {
  std::vector<uint8_t> container;
  nn::writer::Model engine;

  DenoiserModel model() const;
};

// A 1 x 1 convolution over `channels` channels of a 512 x 512 tile with gain `gains[c]` for
// channel c (1 keeps it, 0 clears it). The engine model is written for `device` in `dataType`.
TestDenoiser channelGainNet(int channels, const std::vector<float>& gains,
                            nn::QenN_DeviceCode device = nn::QenN_DeviceCode::kCpu,
                            nn::QenN_DataType dataType = nn::QenN_DataType::kFloat32);

// A net that sees 16 quads around each quad: half the quad plus an eighth of each of the four
// quads 16 away, left, right, above and below, with zeros beyond the tile. It keeps a flat image
// flat only where a quad lies at least 16 quads inside its tile.
TestDenoiser crossNet(int channels);

// A net that moves every channel by (dy, dx), |dy| and |dx| at least 1 or 0: its output at (y, x)
// is its input at (y + dy, x + dx), zero beyond the tile. It shows what a tile holds past the
// image.
TestDenoiser shiftNet(int channels, int dy, int dx);

// A net over `channels` channels whose result is its noise-level input alone, one value added to
// every sample of a cleared tile; its container declares the level input.
TestDenoiser levelNet(int channels);

// The same, but the container's net has `containerChannels` channels, so every DSP tile fails.
TestDenoiser mismatchedNet(int channels, int containerChannels);

// The same, but the engine's net has `engineChannels` channels, so every engine tile fails.
TestDenoiser engineMismatchedNet(int channels, int engineChannels);

}  // namespace zephyl::test

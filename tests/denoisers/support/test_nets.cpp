/*
 * Writes tiny networks with known results and packs each in the two forms a TestDenoiser carries:
 * an engine model, and a DSP container around a written model. The factories build a graph for one
 * fixed tile size, write it, and pass the model through containerOf. The two sides normally
 * compute the same function, so a test can expect one result wherever a tile runs; the mismatched
 * factories replace one side afterwards. The model() view is taken from the finished object, which
 * has to outlive its use.
 */
#include "support/test_nets.h"

#include <algorithm>
#include <cstdlib>

#include "dsp/model_container.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/resample.h"
#include "support/fuzz_seeds.h"

namespace zephyl::test {
namespace {

// Gives a view, not a copy: the block must stay alive and unresized while the span is in use.
std::span<const uint8_t> bytesOf(const std::vector<std::byte>& block) {
  return {reinterpret_cast<const uint8_t*>(block.data()), block.size()};
}

nn::writer::Model gainModel(int channels, const std::vector<float>& gains,
                            nn::QenN_DeviceCode device, nn::QenN_DataType dataType) {
  std::vector<float> weights(size_t(channels) * channels, 0.0F);
  // The weights form an output by input matrix, and only its diagonal is set, so channels never
  // mix: with 3 channels the gains land at indices 0, 4 and 8. `gains` needs at least `channels`
  // entries, as its length is not checked.
  for (int c = 0; c < channels; ++c) weights[size_t(c) * channels + c] = gains[c];
  nn::writer::Graph graph;
  const nn::writer::Value x = graph.input({1, channels, kTileSide, kTileSide});
  graph.output(graph.add(
      nn::writer::Convolution{.outputs = channels, .kernel = {1, 1}, .weights = weights}, x));
  return nn::writer::write(graph, {.device = device, .dataType = dataType});
}

// The declared tile size and channel counts must agree with the graph's input, so a new net has to
// keep to kTileSide and to equal input and output channels.
std::vector<uint8_t> containerOf(const nn::writer::Model& model, int channels,
                                 uint32_t levelInputs = 0) {
  std::vector<uint8_t> container =
      writeContainer({.image = bytesOf(model.image),
                      .params = bytesOf(model.params),
                      .tileHeight = kTileSide,
                      .tileWidth = kTileSide,
                      .inputChannels = static_cast<uint32_t>(channels),
                      .outputChannels = static_cast<uint32_t>(channels),
                      .levelInputs = levelInputs},
                     "test net");
  saveFuzzSeed("containers", container);
  return container;
}

}  // namespace

// The engine's part is made of views into this object, so resize its blocks before calling this,
// not after.
DenoiserModel TestDenoiser::model() const {
  return {container, {bytesOf(engine.image), bytesOf(engine.params)}};
}

// `device` and `dataType` reach the engine model only; the container's net is written for the CPU
// in 32-bit floats whatever they are.
TestDenoiser channelGainNet(int channels, const std::vector<float>& gains,
                            nn::QenN_DeviceCode device, nn::QenN_DataType dataType) {
  TestDenoiser net;
  net.container = containerOf(
      gainModel(channels, gains, nn::QenN_DeviceCode::kCpu, nn::QenN_DataType::kFloat32), channels);
  net.engine = gainModel(channels, gains, device, dataType);
  return net;
}

namespace {

// One 3 x 3 kernel for every channel, dilated by (reachY, reachX) and padded by as much, so that
// the output keeps the tile's size.
TestDenoiser dilatedDepthwiseNet(int channels, const std::vector<float>& kernel, int reachY,
                                 int reachX) {
  namespace w = nn::writer;
  std::vector<float> weights;
  // With one group per channel each filter reads a single channel, so the weights are 9 values per
  // channel, the same kernel repeated.
  for (int c = 0; c < channels; ++c) weights.insert(weights.end(), kernel.begin(), kernel.end());
  w::Graph graph;
  const w::Value x = graph.input({1, channels, kTileSide, kTileSide});
  // A reach of 16 makes the kernel span 33 samples, and 16 of padding on both sides gives 512 + 32
  // - 33 + 1 = 512.
  graph.output(graph.add(w::Convolution{.outputs = channels,
                                        .kernel = {3, 3},
                                        .dilation = {reachY, reachX},
                                        .groups = channels,
                                        .pads = {reachY, reachX, reachY, reachX},
                                        .weights = weights},
                         x));
  TestDenoiser net;
  net.engine = w::write(graph, {.device = nn::QenN_DeviceCode::kCpu});
  net.container = containerOf(net.engine, channels);
  return net;
}

}  // namespace

// The weights sum to 0.5 + 4 x 0.125 = 1, which keeps a flat input flat. Where one neighbour falls
// beyond the tile the sum is 0.875, so a runner that keeps such samples shows up as a darker edge.
TestDenoiser crossNet(int channels) {
  constexpr int kReach = 16;
  // Per channel, a 3 x 3 kernel dilated to reach 16 quads: the centre and its four neighbours.
  return dilatedDepthwiseNet(channels, {0, 0.125F, 0, 0.125F, 0.5F, 0.125F, 0, 0.125F, 0}, kReach,
                             kReach);
}

TestDenoiser shiftNet(int channels, int dy, int dx) {
  // Per channel, a 3 x 3 kernel dilated to the shift, with its one weight on the shift's side.
  std::vector<float> kernel(9, 0.0F);
  // Each sign picks a row or column 0, 1 or 2 of the kernel. For (64, 0) that is row 2, column 1,
  // index 7, and the dilation of 64 makes it read the sample 64 rows below.
  kernel[size_t((1 + (dy > 0) - (dy < 0)) * 3 + 1 + (dx > 0) - (dx < 0))] = 1.0F;
  // A dilation has to be at least 1. For a shift of 0 the weight sits in the centre, where the
  // dilation has no effect.
  return dilatedDepthwiseNet(channels, kernel, std::max(std::abs(dy), 1),
                             std::max(std::abs(dx), 1));
}

TestDenoiser levelNet(int channels) {
  namespace w = nn::writer;
  w::Graph graph;
  const w::Value image = graph.input({1, channels, kTileSide, kTileSide});
  const w::Value level = graph.input({1, 1, 1, 1});
  // Scaling by 0 keeps the image input connected to the output and gives the sum an operand of the
  // full shape.
  const w::Value cleared =
      graph.add(w::Scale{.scale = std::vector<float>(size_t(channels), 0.0F)}, image);
  // The processor's eltwise takes operands of one shape, so the level is spread over the tile.
  const w::Value plane =
      graph.add(w::ResizeBilinear{.height = kTileSide, .width = kTileSide}, level);
  // The plane has one channel, so one weight of 1 per output copies it unchanged into each
  // channel.
  const w::Value spread = graph.add(
      w::Convolution{
          .outputs = channels, .kernel = {1, 1}, .weights = std::vector<float>(channels, 1.0F)},
      plane);
  graph.output(graph.add(w::Eltwise{}, {cleared, spread}));
  TestDenoiser net;
  net.engine = w::write(graph, {.device = nn::QenN_DeviceCode::kCpu});
  net.container = containerOf(net.engine, channels, 1);
  return net;
}

// The new container agrees with itself, its declared channels matching its own net, so init
// accepts it and the failure comes only when a tile with `channels` channels is run.
TestDenoiser mismatchedNet(int channels, int containerChannels) {
  TestDenoiser net = channelGainNet(channels, std::vector<float>(channels, 1.0F));
  net.container =
      containerOf(gainModel(containerChannels, std::vector<float>(containerChannels, 1.0F),
                            nn::QenN_DeviceCode::kCpu, nn::QenN_DataType::kFloat32),
                  containerChannels);
  return net;
}

// The container keeps its working net, so in the mixed mode the DSP jobs succeed and only the
// engine's share fails.
TestDenoiser engineMismatchedNet(int channels, int engineChannels) {
  TestDenoiser net = channelGainNet(channels, std::vector<float>(channels, 1.0F));
  net.engine = gainModel(engineChannels, std::vector<float>(engineChannels, 1.0F),
                         nn::QenN_DeviceCode::kCpu, nn::QenN_DataType::kFloat32);
  return net;
}

}  // namespace zephyl::test

// The face network as a table: a stem that joins a strided convolution with a pooled copy of the
// image, a chain of plain and depthwise convolutions down to 6 x 6, and three deconvolutions back
// up to the input's size, ending in two score planes.
#include "cpucnn_model/model_builder.h"

namespace zephyl::cpucnn::model {
namespace {

constexpr int kSide = 384;

// One convolution of the chain, each followed by a plain Relu in place.
struct ChainConv {
  int out;
  int kernel;
  int stride;
  bool depthwise;
  bool bias;
};

constexpr ChainConv kChain[] = {
    {24, 3, 2, false, true},  {24, 3, 2, true, true},   {32, 1, 1, false, true},
    {32, 3, 2, true, true},   {48, 1, 1, false, true},  {48, 3, 1, true, true},
    {48, 1, 1, false, true},  {48, 3, 2, true, true},   {96, 1, 1, false, true},
    {96, 3, 1, true, true},   {96, 1, 1, false, true},  {96, 3, 2, true, true},
    {128, 1, 1, false, true}, {128, 3, 1, true, true},  {128, 1, 1, false, true},
    {128, 3, 1, true, true},  {128, 1, 1, false, true}, {128, 3, 1, true, true},
    {128, 1, 1, false, true}, {128, 3, 1, true, true},  {128, 1, 1, false, true},
    {128, 3, 1, true, true},  {128, 1, 1, false, true}, {32, 1, 1, false, false},
};
static_assert(std::size(kChain) == 24);

// Deconvolution stages, 4 x 4 stride 4, each with batch norm, scale and Relu.
constexpr int kUpChannels[] = {16, 8, 4};
constexpr int kScores = 2;
constexpr int kStemConv = 13;
constexpr int kStemSlopeType = 2;

}  // namespace

Model faceNet(WeightSource& weights) { return faceNet(weights, nullptr); }

Model faceNet(WeightSource& weights, std::vector<Layer>* layers) {
  NetBuilder net;
  const Tensor data = net.image(3, kSide, kSide);
  net.add({kInpImg, {}, {}, {data}, {}});
  net.input(data, "data");

  const Tensor stem = net.conv(data, kStemConv, 3, 2, 1, false, 1, weights);
  const Tensor pooled = net.maxPool(data, 3, 2);
  Tensor x = net.concat({stem, pooled});
  net.batchNorm(x, weights);
  net.scale(x, true, weights);
  net.relu(x, kStemSlopeType, x.c, weights);

  for (const ChainConv& step : kChain) {
    x = net.conv(x, step.out, step.kernel, step.stride, step.kernel / 2, step.bias,
                 step.depthwise ? x.c : 1, weights);
    net.relu(x, 0, 1, weights);
  }
  for (const int channels : kUpChannels) {
    x = net.deconv(x, channels, 4, 4, true, weights);
    net.batchNorm(x, weights);
    net.scale(x, true, weights);
    net.relu(x, 0, 1, weights);
  }
  const Tensor scores = net.conv(x, kScores, 3, 1, 1, true, 1, weights);
  net.output(scores, "clftopout");
  if (layers != nullptr) *layers = net.layers();
  return net.build();
}

}  // namespace zephyl::cpucnn::model

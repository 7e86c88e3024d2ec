// The face network's forward pass on one thread, against one core's multiply-add peak.
#include <cstring>
#include <random>
#include <vector>

#include "cpucnn/super_net.h"
#include "cpucnn_model/model_builder.h"
#include "support/measure.h"
#include "support/multiply_add_peak.h"

namespace zephyl::bench {
namespace {

using namespace cpucnn;

constexpr int kSide = 384;
constexpr int kRuns = 10;

// The multiply-adds the convolutions and deconvolutions do.
double multiplyAdds(const std::vector<model::Layer>& layers) {
  double total = 0;
  for (const model::Layer& l : layers) {
    const model::Tensor &in = l.in.empty() ? l.out[0] : l.in[0], &out = l.out[0];
    const double taps = l.code == kConv || l.code == kDeconv ? l.fields[0] * l.fields[1] : 0;
    // Every output sample takes a full kernel over its share of the input channels, which
    // fields[7] divides: a 3 x 3 layer from 16 to 32 channels with a 12 x 12 output costs 144 * 32
    // * 16 * 9 = 663552 when fields[7] is 1.
    if (l.code == kConv) total += double(out.size()) * in.c / l.fields[7] * taps;
    // Here the count runs from the input, as a deconvolution spreads each input sample over the
    // kernel in every output channel.
    if (l.code == kDeconv) total += double(in.size()) * out.c * taps;
  }
  return total;
}

void faceNetForward(benchmark::State& state) {
  model::WeightSource weights(7u);
  std::vector<model::Layer> layers;
  const model::Model model = model::faceNet(weights, &layers);

  DravikSuperNetInfo info{};
  info.iInpImgNum = 1;
  info.iProtoLen = static_cast<int32_t>(model.proto.size());
  info.iParamLen = static_cast<int32_t>(model.blob.size());
  // info holds bare pointers into model, and below into scale, so both must be alive when the
  // network is created from it.
  info.pfProto = model.proto.data();
  info.pvdParam = model.blob.data();
  const float scale[3] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  DravikInpImgDesc& desc = info.astInpImg[0];
  std::strcpy(desc.szImgName, "data");
  desc.iNormFlag = 1;
  desc.enPixelFormat = Dravik_PIXEL_BGR2RGB;
  desc.pfNormData = scale;
  PST_DravikNET** nets = dvSuperNetCreate(1, &info);
  if (nets == nullptr) {
    state.SkipWithError("the face network was not created");
    return;
  }

  std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3);
  std::mt19937 random(1);
  for (uint8_t& p : pixels) p = uint8_t(random());
  std::vector<float> scores(2 * size_t(kSide) * kSide);
  DravikNetInferInfo run{};
  run.iInpImgNum = 1;
  run.iOutImgNum = 1;
  run.iFwdArg = 4;
  // Both images get a line pitch of 384 and a plane pitch of 384 * 384 = 147456, whatever their
  // sample type.
  const auto describe = [](DravikImgDesc& d, const char* name, uint32_t type, int c, void* data) {
    std::strcpy(d.szImgName, name);
    d.enDataType = type;
    d.iImgChnl = c;
    d.iImgHgt = d.iImgWth = d.iLinePitch = kSide;
    d.iPlanePitch = kSide * kSide;
    d.pvdData = data;
  };
  describe(run.astInpImg[0], "data", kDataU8, 3, pixels.data());
  describe(run.astOutImg[0], "clftopout", kDataF32, 2, scores.data());

  uint32_t code = 0;
  // The codes are ORed together, so one failed run among the ten still shows at the end.
  const double seconds = bestSeconds([&] { code |= dvSuperNetForward(nets, 1, &run); }, kRuns);
  dvSuperNetRelease(1, nets);
  if (code != 0) state.SkipWithError("the forward pass failed");
  // The loop does no work of its own; each iteration reports the best time found above.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.counters["multiply_adds"] = multiplyAdds(layers);
  state.counters["of_peak"] = multiplyAdds(layers) / seconds / peakMultiplyAddsPerSecond();
}

ZEPHYL_BENCHMARK(faceNetForward);

}  // namespace
}  // namespace zephyl::bench

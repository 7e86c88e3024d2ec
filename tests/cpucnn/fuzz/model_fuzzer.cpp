// libFuzzer target: any bytes, taken as a proto, a blob and the mutation of a small valid model,
// must give a net that fails with a code or runs to the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpucnn/super_net.h"
#include "cpucnn_model/model_builder.h"

namespace {

using namespace zephyl::cpucnn;

// A net of most layer families, to mutate: the fuzzer's bytes overwrite its values.
const model::Model& seedModel() {
  static const model::Model seed = [] {
    model::WeightSource weights(5u);
    model::NetBuilder net;
    const model::Tensor data = net.image(3, 12, 12);
    net.add({kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    const model::Tensor a = net.conv(data, 4, 3, 2, 1, true, 1, weights);
    const model::Tensor b = net.maxPool(data, 3, 2);
    model::Tensor x = net.concat({a, b});
    net.batchNorm(x, weights);
    net.scale(x, true, weights);
    net.relu(x, 2, x.c, weights);
    x = net.conv(x, 7, 3, 1, 1, true, 7, weights);
    x = net.deconv(x, 2, 2, 2, true, weights);
    net.output(x, "out");
    return net.build();
  }();
  return seed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  model::Model m = seedModel();
  // Each 8 bytes: a position (proto or blob) and a value for it.
  for (size_t k = 0; k + 8 <= size; k += 8) {
    uint32_t where, value;
    std::memcpy(&where, bytes + k, 4);
    std::memcpy(&value, bytes + k + 4, 4);
    if (where & 1) {
      m.blob[(where >> 1) % m.blob.size()] = static_cast<uint8_t>(value);
    } else {
      float v;
      std::memcpy(&v, &value, 4);
      if (where & 2) v = static_cast<float>(static_cast<int32_t>(value) % 4096);
      m.proto[(where >> 2) % m.proto.size()] = v;
    }
  }
  if (size % 8 >= 4) m.proto.resize(m.proto.size() - size % 8);
  DravikSuperNetInfo info{};
  info.iInpImgNum = 1;
  info.iProtoLen = static_cast<int32_t>(m.proto.size());
  info.iParamLen = static_cast<int32_t>(m.blob.size());
  info.pfProto = m.proto.data();
  info.pvdParam = m.blob.data();
  std::strcpy(info.astInpImg[0].szImgName, "data");
  info.astInpImg[0].enPixelFormat = Dravik_PIXEL_R_G_B;
  PST_DravikNET** nets = dvSuperNetCreate(1, &info);
  if (nets == nullptr) return 0;
  std::vector<float> in(3 * 12 * 12, 0.25f), out(2 * 64 * 64);
  DravikNetInferInfo run{};
  run.iInpImgNum = 1;
  run.iOutImgNum = 1;
  const auto describe = [](DravikImgDesc& d, const char* name, int c, int side, void* data) {
    std::strcpy(d.szImgName, name);
    d.enDataType = kDataF32;
    d.iImgChnl = c;
    d.iImgHgt = d.iImgWth = d.iLinePitch = side;
    d.iPlanePitch = side * side;
    d.pvdData = data;
  };
  describe(run.astInpImg[0], "data", 3, 12, in.data());
  describe(run.astOutImg[0], "out", 2, 64, out.data());
  dvSuperNetForward(nets, 1, &run);
  dvSuperNetRelease(1, nets);
  return 0;
}

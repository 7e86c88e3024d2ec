// Creates a net from a built model, runs it and collects its outputs, for the tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "cpucnn/net.h"
#include "cpucnn/super_net.h"
#include "cpucnn_model/model_builder.h"

namespace zephyl::cpucnn::test {

inline DravikInpImgDesc inputDesc(const char* name, uint32_t format, const float* scale = nullptr) {
  DravikInpImgDesc desc{};
  std::strncpy(desc.szImgName, name, kImgNameBytes - 1);
  desc.iNormFlag = scale != nullptr;
  desc.enPixelFormat = format;
  desc.pfNormData = scale;
  return desc;
}

inline DravikImgDesc imageDesc(const char* name, uint32_t type, int c, int h, int w, void* data) {
  DravikImgDesc desc{};
  desc.enDataType = type;
  std::strncpy(desc.szImgName, name, kImgNameBytes - 1);
  desc.iImgChnl = c;
  desc.iImgHgt = h;
  desc.iImgWth = w;
  desc.iLinePitch = w;
  desc.iPlanePitch = h * w;
  desc.pvdData = data;
  return desc;
}

// What a caller hands over to build one net of `model`.
inline DravikSuperNetInfo netInfo(const model::Model& model,
                                  const std::vector<DravikInpImgDesc>& inputs) {
  DravikSuperNetInfo info{};
  info.iInpImgNum = static_cast<int32_t>(inputs.size());
  info.iProtoLen = static_cast<int32_t>(model.proto.size());
  info.iParamLen = static_cast<int32_t>(model.blob.size());
  info.pfProto = model.proto.data();
  info.pvdParam = model.blob.data();
  for (size_t k = 0; k < inputs.size() && k < kMaxNetImages; ++k) info.astInpImg[k] = inputs[k];
  return info;
}

// One net of one model; releases it when it goes.
class Net {
 public:
  Net(const model::Model& model, const std::vector<DravikInpImgDesc>& inputs) {
    const DravikSuperNetInfo info = netInfo(model, inputs);
    nets_ = dvSuperNetCreate(1, &info);
  }
  ~Net() {
    if (nets_ != nullptr) dvSuperNetRelease(1, nets_);
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  bool created() const { return nets_ != nullptr; }
  PST_DravikNET& net() const { return *nets_[0]; }

  uint32_t forward(const std::vector<DravikImgDesc>& inputs,
                   const std::vector<DravikImgDesc>& outputs) {
    DravikNetInferInfo info{};
    info.iInpImgNum = static_cast<int32_t>(inputs.size());
    info.iOutImgNum = static_cast<int32_t>(outputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) info.astInpImg[k] = inputs[k];
    for (size_t k = 0; k < outputs.size(); ++k) info.astOutImg[k] = outputs[k];
    info.iFwdArg = 4;
    return dvSuperNetForward(nets_, 1, &info);
  }

 private:
  PST_DravikNET** nets_ = nullptr;
};

}  // namespace zephyl::cpucnn::test

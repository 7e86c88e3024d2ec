// Reading a model: the header, the name section, the layer records and the parameter blob.
// Every count is checked against the length of its block before anything is read.
#include "cpucnn/model_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "cpucnn/border.h"
#include "cpucnn/layer_types.h"

namespace zephyl::cpucnn {
namespace {

// The largest image a record may describe, in floats: far above any model, far below overflow.
constexpr int64_t kMaxImageFloats = int64_t{1} << 26;

class Proto {
 public:
  Proto(const float* values, int32_t length) : values_(values), length_(length) {}

  bool has(int64_t count) const { return count >= 0 && count <= length_ - pos_; }
  int32_t pos() const { return pos_; }
  void seek(int32_t pos) { pos_ = pos; }
  // Truncated toward zero; a value outside the 32-bit range counts as invalid.
  static bool toInt(float v, int32_t& out) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return false;
    out = static_cast<int32_t>(v);
    return true;
  }
  int32_t intAt(int32_t index) const {
    int32_t v = 0;
    toInt(values_[index], v);
    return v;
  }
  int32_t nextInt() { return intAt(pos_++); }
  uint32_t nextWord(bool isFloat) {
    const float v = values_[pos_++];
    if (isFloat) return std::bit_cast<uint32_t>(v);
    int32_t i = 0;
    toInt(v, i);
    return static_cast<uint32_t>(i);
  }

 private:
  const float* values_;
  int32_t length_;
  int32_t pos_ = 0;
};

bool readTensor(Proto& proto, DravikImg& img) {
  if (!proto.has(kTensorValues)) return false;
  img = {};
  img.uiImgID = static_cast<uint32_t>(proto.nextInt());
  img.iImgDim = proto.nextInt();
  img.iImgChnl = proto.nextInt();
  img.iImgHgt = proto.nextInt();
  img.iImgWth = proto.nextInt();
  if (img.iImgChnl < 1 || img.iImgHgt < 1 || img.iImgWth < 1) return false;
  // The plane is bounded first, so that the channels' product cannot leave 64 bits.
  const int64_t plane = (int64_t{img.iImgHgt} * img.iImgWth + 3) & ~int64_t{3};
  return plane <= kMaxImageFloats && img.iImgChnl * plane <= kMaxImageFloats;
}

bool readTensors(Proto& proto, int32_t count, std::vector<DravikImg>& images) {
  if (count < 1 || !proto.has(int64_t{count} * kTensorValues)) return false;
  images.resize(count);
  for (DravikImg& img : images)
    if (!readTensor(proto, img)) return false;
  return true;
}

bool readNames(Proto& proto, std::vector<DravikImgNameID>& names) {
  if (!proto.has(1)) return false;
  const int32_t count = proto.nextInt();
  if (count < 0 || count > kMaxNetImages || !proto.has(int64_t{count} * (1 + kNameValues)))
    return false;
  names.assign(count, DravikImgNameID{});
  for (DravikImgNameID& entry : names) {
    entry.uiImgID = static_cast<uint32_t>(proto.nextInt());
    for (int k = 0; k < kNameValues; ++k) {
      const auto v = static_cast<uint32_t>(proto.nextInt());
      for (int b = 0; b < 2; ++b) {
        const auto ch = static_cast<char>(v >> (8 * b) & 0xFF);
        if (ch != ' ') entry.szImgName[2 * k + b] = ch;
      }
    }
    entry.szImgName[kImgNameBytes - 1] = 0;
  }
  return true;
}

// Header and name section; the counts of the tags size nothing here, but a header that claims
// more layers than there are tags is refused as before.
uint32_t dvNetPreCalc(Proto& proto, int32_t length, PST_DravikNET& net) {
  if (length < kHeaderValues + 1) {
    DV_LOG("ERR: Lost Some Layer!\n");
    return kErrLayer;
  }
  net.iFramework = proto.intAt(0) == 1 ? kFrameworkCaffe : proto.intAt(0);
  for (int k = 0; k < 4; ++k) net.iHdr[k] = proto.intAt(1 + k);
  net.iPlatform = proto.intAt(5);
  if (net.iPlatform != kPlatform) {
    DV_LOG("Platform is error: %d \n", net.iPlatform);
    return kErrPlatform;
  }
  net.iLayerNum = proto.intAt(6);
  int32_t tags = 0, tagLike = 0, names = -1;
  for (int32_t index = kHeaderValues; index < length; ++index) {
    const int32_t v = proto.intAt(index);
    if (layerTypeOfTag(static_cast<uint32_t>(v)) != nullptr) ++tags;
    if ((v & 0xFF00) == 0x5500) ++tagLike;
    if (v == static_cast<int32_t>(kNameSectionTag)) names = index + 1;
  }
  if (net.iLayerNum < 1 || net.iLayerNum > tags || net.iLayerNum > tagLike) {
    DV_LOG("ERR: Lost Some Layer!\n");
    return kErrLayer;
  }
  if (names < 0) {
    DV_LOG("dvCreateNetInOutImgNameIDMapTabel Err: %x \n", kErrLayer);
    return kErrLayer;
  }
  proto.seek(names);
  if (!readNames(proto, net.inputNames) || !readNames(proto, net.outputNames)) {
    DV_LOG("dvCreateNetInOutImgNameIDMapTabel Err: %x \n", kErrLayer);
    return kErrLayer;
  }
  net.NetOutImgArray.assign(net.outputNames.size(), DravikImg{});
  net.iNetOutImgFound = 0;
  return kOk;
}

// The caller's description of the input layer's image, by name.
const DravikInpImgDesc* matchingInput(const PST_DravikNET& net, const DravikImg& image,
                                      int32_t count, const DravikInpImgDesc* descs) {
  for (int k = 0; k < count; ++k) {
    char name[kImgNameBytes];
    std::memcpy(name, descs[k].szImgName, kImgNameBytes);
    name[kImgNameBytes - 1] = 0;
    if (dvGetImgIDByName(name, net.inputNames) == idNumber(image.uiImgID)) return &descs[k];
  }
  return nullptr;
}

uint32_t readRecord(Proto& proto, const LayerType& type, DravikLayer& layer) {
  const auto words = [&](int count, int first) {
    if (!proto.has(count)) return false;
    for (int k = 0; k < count; ++k)
      layer.words[first + k] = proto.nextWord(type.floatFields >> (first + k) & 1);
    return true;
  };
  const auto counted = [&](std::vector<DravikImg>& images) {
    return proto.has(1) && readTensors(proto, proto.nextInt(), images);
  };
  layer.fieldCount = type.leadFields + type.trailFields;
  if (!words(type.leadFields, 0)) return kErrLayer;
  bool ok = true;
  switch (type.inputs) {
    case Inputs::kNone:
      break;
    case Inputs::kOne:
      ok = readTensors(proto, 1, layer.in);
      break;
    case Inputs::kTwo:
      ok = readTensors(proto, 2, layer.in);
      break;
    case Inputs::kCounted:
      ok = counted(layer.in);
      break;
  }
  if (!ok) return kErrLayer;
  ok = type.outputs == Outputs::kOne ? readTensors(proto, 1, layer.out) : counted(layer.out);
  if (!ok || !words(type.trailFields, type.leadFields)) return kErrLayer;
  if (type.code == kConv) {
    // The pad value is stored as an integer and used as a float.
    layer.words[14] =
        std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(layer.words[14])));
  }
  return kOk;
}

uint32_t outPlace(const LayerType& type, const DravikLayer& layer) {
  switch (type.outPlace) {
    case OutPlaceRule::kZero:
      return 0;
    case OutPlaceRule::kOne:
      return 1;
    default:
      return layer.in.empty() || idNumber(layer.out[0].uiImgID) != idNumber(layer.in[0].uiImgID);
  }
}

// The checks of the readers that concern the records alone.
uint32_t checkRecord(const LayerType& type, const DravikLayer& layer) {
  const DravikImg* in = layer.in.empty() ? nullptr : &layer.in[0];
  const DravikImg& out = layer.out[0];
  switch (type.code) {
    case kBN:
      if (in->iImgChnl != out.iImgChnl) {
        DV_LOG("iInpImgC: %d  iOutImgC: %d \n", in->iImgChnl, out.iImgChnl);
        return kErrLayer;
      }
      break;
    case kScale:
      if (in->iImgChnl != out.iImgChnl) return kErrLayer;
      break;
    case kRoiPool:
      if (layer.in.size() < 2 || in->iImgChnl != out.iImgChnl) {
        DV_LOG("iInpImgC: %d, iOutImgC: %d \n", in->iImgChnl, out.iImgChnl);
        return kErrLayer;
      }
      break;
    default:
      break;
  }
  return type.check != nullptr ? type.check(layer) : kOk;
}

}  // namespace

uint32_t dvGetImgIDByName(const char* name, const std::vector<DravikImgNameID>& map) {
  for (const DravikImgNameID& entry : map)
    if (std::strcmp(entry.szImgName, name) == 0) return idNumber(entry.uiImgID);
  return 0xFFFFFFFF;
}

uint32_t dvCreateModelProto(const float* values, int32_t length, int32_t inputCount,
                            const DravikInpImgDesc* descs, PST_DravikNET& net, int64_t& reserve) {
  if (values == nullptr || length < 0) return kErrLayer;
  Proto proto(values, length);
  if (const uint32_t code = dvNetPreCalc(proto, length, net); code != kOk) {
    DV_LOG("dvNetPreCalc Err: %x \n", code);
    return code;
  }
  net.iLayerInitNum = 0;
  reserve = 32;
  net.layers.assign(net.iLayerNum, DravikLayer{});
  proto.seek(kHeaderValues);
  for (DravikLayer& layer : net.layers) {
    if (!proto.has(1)) return kErrLayer;
    const auto tag = static_cast<uint32_t>(proto.nextInt());
    const LayerType* type = layerTypeOfTag(tag);
    if (type == nullptr) continue;  // the slot stays empty, which planning refuses
    if (type->code == kInpImg && static_cast<int32_t>(net.inputNames.size()) != inputCount) {
      DV_LOG("Input Image Num Err: %d %d \n", inputCount, static_cast<int>(net.inputNames.size()));
      return kErrLayer;
    }
    layer.type = type;
    layer.iLayerType = tag;
    layer.iLayerIdx = net.iLayerInitNum++;
    layer.iFramework = net.iFramework;
    uint32_t code = readRecord(proto, *type, layer);
    if (code == kOk) layer.iOutPlace = static_cast<int32_t>(outPlace(*type, layer));
    if (code == kOk && type->code == kInpImg) {
      const DravikInpImgDesc* desc = matchingInput(net, layer.out[0], inputCount, descs);
      if (desc != nullptr) layer.inputDesc = *desc;
      if (desc == nullptr) {
        DV_LOG("No Matched Input Image ID \n");
        code = kErrLayer;
      } else if (layer.inputDesc.enMeanNormShape < 0 || layer.inputDesc.enMeanNormShape > 2) {
        DV_LOG("Input Image Mean/Norm Data Err \n");
        code = kErrLayer;
      }
    }
    if (code == kOk) code = checkRecord(*type, layer);
    if (code != kOk) {
      DV_LOG(type->readerMessage, static_cast<uint32_t>(layer.iLayerIdx - 0x505000));
      return code;
    }
    // A negative amount comes only from a negative count in the record.
    const int64_t bytes = type->reserve(layer);
    if (bytes < 0) {
      DV_LOG(type->readerMessage, static_cast<uint32_t>(layer.iLayerIdx - 0x505000));
      return kErrLayer;
    }
    reserve += bytes;
  }
  return kOk;
}

uint32_t dvCreateModelParam(const uint8_t* blob, int64_t blobLength, int64_t reserve,
                            PST_DravikNET& net) {
  // Far more than any model's parameters: a reserve like this comes from a broken model.
  constexpr int64_t kMaxParamBytes = int64_t{1} << 31;
  // The loaders copy floats from the blob, and the input layers the caller's mean and scale
  // values: that much holds every copy, whatever the records reserve (a grouped convolution's
  // counts every input channel for every output, a broken model up to 2 GiB for a short blob).
  int64_t fillable = 32 + (blob != nullptr ? std::max<int64_t>(blobLength, 0) / 4 * 4 : 0);
  for (const DravikLayer& layer : net.layers) {
    if (layer.type != nullptr && layer.type->code == kInpImg)
      fillable += layer.type->reserve(layer);
  }
  const int64_t bytes = std::min(reserve, fillable);
  net.pvdParamBuffer = reserve <= kMaxParamBytes
                           ? static_cast<float*>(std::malloc(static_cast<size_t>(bytes)))
                           : nullptr;
  if (net.pvdParamBuffer == nullptr) {
    DV_LOG("%lld \n", static_cast<long long>(reserve));
    return kErrAlloc;
  }
  net.paramBytes = bytes;
  BlobReader reader{blob, blob + (blob != nullptr ? blobLength : 0)};
  ParamWriter writer{net.pvdParamBuffer, net.pvdParamBuffer + bytes / 4};
  for (DravikLayer& layer : net.layers) {
    if (layer.type == nullptr || layer.type->load == nullptr) continue;
    if (const uint32_t code = layer.type->load(layer, reader, writer); code != kOk) {
      DV_LOG(layer.type->loaderMessage, static_cast<uint32_t>(layer.iLayerIdx - 0x505000));
      return code;
    }
  }
  return kOk;
}

PST_DravikNET::~PST_DravikNET() {
  for (DravikPondImg& entry : pond) dvFastFree_Align16Byte(entry.pvdImgData);
  std::free(pvdParamBuffer);
}

}  // namespace zephyl::cpucnn

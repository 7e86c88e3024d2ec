// One run of a net: layer by layer, the in-place rule is checked, images are bound to their pond
// buffers (on the first run), the layer runs, and the net's outputs are copied to the caller.
#include <algorithm>
#include <cstring>

#include "cpucnn/layer_types.h"
#include "cpucnn/model_reader.h"

namespace zephyl::cpucnn {
namespace {

// Whether the layer must run in place on this run; an error when its iOutPlace forbids it.
uint32_t runsInPlace(const DravikLayer& layer, bool& inPlace) {
  const LayerType& type = *layer.type;
  switch (type.placement) {
    case Placement::kNewSlot:
      inPlace = false;
      return layer.iOutPlace == 1 ? kOk : kErrPlacement;
    case Placement::kInPlace:
      inPlace = true;
      return layer.iOutPlace == 0 ? kOk : kErrPlacement;
    // Batch norm overwrites its input only for a Caffe layer with iOutPlace 0. With any other
    // framework iOutPlace must be 1, so a Torch layer with 0 ends in kErrPlacement.
    case Placement::kBatchNorm:
      inPlace = layer.iFramework == kFrameworkCaffe && layer.iOutPlace == 0;
      return inPlace || layer.iOutPlace == 1 ? kOk : kErrPlacement;
    // Torch layers may go either way here, and iOutPlace alone decides. For other frameworks
    // iOutPlace 1 is an error.
    case Placement::kByFramework:
      inPlace = layer.iOutPlace == 0;
      return layer.iFramework == kFrameworkTorch || inPlace ? kOk : kErrPlacement;
  }
  return kErrPlacement;
}

// The slot held in the image's id decides the buffer, and iInUse is marked but not consulted. The
// loop does not stop at a match, so of several large enough entries with that slot the last one is
// taken.
uint32_t pick(std::vector<DravikPondImg>& pond, DravikImg& image) {
  // Four bytes a float, widened first so the product is taken in 64 bits: a pitch of 50176 with 64
  // channels needs 12845056 bytes.
  const int64_t need = int64_t{image.iImgPitch} * image.iImgChnl * 4;
  DravikPondImg* chosen = nullptr;
  for (DravikPondImg& entry : pond)
    if (static_cast<uint32_t>(entry.iSlot) == idSlot(image.uiImgID) && entry.iByteSize >= need)
      chosen = &entry;
  if (chosen == nullptr) {
    DV_LOG("Pick Img Buffer Err: %x \n", image.uiImgID);
    return kErrNoBuffer;
  }
  chosen->iInUse = 1;
  image.pfImgData = static_cast<float*>(chosen->pvdImgData);
  return kOk;
}

// Finds the caller's image whose name maps to the same id number as the input layer's output. The
// result points into the caller's array, and null means that no name matched or count was zero.
const DravikImgDesc* callerInput(const PST_DravikNET& net, const DravikImg& image, int32_t count,
                                 const DravikImgDesc* inputs) {
  for (int k = 0; k < count; ++k) {
    char name[kImgNameBytes];
    std::memcpy(name, inputs[k].szImgName, kImgNameBytes);
    // The field may be filled to its last byte, so the copy is cut there to give the lookup a
    // terminated string.
    name[kImgNameBytes - 1] = 0;
    if (dvGetImgIDByName(name, net.inputNames) == idNumber(image.uiImgID)) return &inputs[k];
  }
  return nullptr;
}

uint32_t prepare(PST_DravikNET& net, DravikLayer& layer, bool firstRun, int32_t inCount,
                 const DravikImgDesc* inputs, uint32_t fwdArg) {
  bool inPlace = false;
  if (runsInPlace(layer, inPlace) != kOk) {
    DV_LOG("%s", layer.type->placementMessage);
    return kErrPlacement;
  }
  // Bindings outlast the run: later runs reuse the pointers set here, so the pond's buffers must
  // stay where they are between runs.
  if (firstRun)
    for (DravikImg& out : layer.out) {
      if (inPlace) {
        // The output shares the first input's buffer. That pointer is already set because
        // afterFirstRun handed it on when the producing layer finished.
        out.pfImgData = layer.in[0].pfImgData;
      } else if (const uint32_t code = pick(net.pond, out); code != kOk) {
        DV_LOG("dvPickImgFromPond Err: %x \n", code);
        return code;
      }
    }
  // Looked up again on each run, since the caller may pass other descriptors or another order
  // every time.
  if (layer.type->code == kInpImg) {
    layer.callerImage = callerInput(net, layer.out[0], inCount, inputs);
    if (layer.callerImage == nullptr) {
      DV_LOG("No Matching Input Image\n");
      return kErrPlacement;
    }
  }
  layer.iFwdArg = fwdArg;
  return kOk;
}

// Does two jobs once a layer has run for the first time: it releases the slots of inputs that no
// later layer reads, then hands the output pointers to the layers and net outputs that use them.
void afterFirstRun(PST_DravikNET& net, size_t index) {
  DravikLayer& layer = net.layers[index];
  const bool last = index + 1 == net.layers.size();
  const auto readLater = [&](uint32_t number) {
    for (size_t later = index + 1; later < net.layers.size(); ++later)
      for (const DravikImg& img : net.layers[later].in)
        if (idNumber(img.uiImgID) == number) return true;
    return false;
  };
  // A layer that ran in place releases nothing, because its output still lives in the input's
  // buffer. The first layer is passed over as well.
  if (index > 0 && layer.iOutPlace == 1)
    for (const DravikImg& in : layer.in) {
      if ((!last && readLater(idNumber(in.uiImgID))) || in.pfImgData == nullptr) continue;
      // A net output has to keep its buffer until copyOutputs has read it, even when no later
      // layer needs it.
      if (idRole(in.uiImgID) == kRoleNetOutput) {
        DV_LOG("This is Net Output Image: %x \n", in.uiImgID);
        continue;
      }
      for (DravikPondImg& entry : net.pond)
        if (static_cast<uint32_t>(entry.iSlot) == idSlot(in.uiImgID)) {
          entry.iInUse = 0;
          break;
        }
    }
  // Later inputs are matched by id number and receive the pointer now, before the next layer's
  // prepare or forward can ask for it. Net outputs are matched by the whole id.
  for (const DravikImg& out : layer.out) {
    for (size_t later = index + 1; later < net.layers.size(); ++later)
      for (DravikImg& in : net.layers[later].in)
        if (idNumber(in.uiImgID) == idNumber(out.uiImgID)) in.pfImgData = out.pfImgData;
    if (idRole(out.uiImgID) == kRoleNetOutput)
      for (DravikImg& entry : net.NetOutImgArray)
        if (entry.uiImgID == out.uiImgID) entry.pfImgData = out.pfImgData;
  }
}

// Copies each requested output by name into the caller's buffer. A failure stops at that output,
// and those before it have already been written.
uint32_t copyOutputs(int32_t outCount, const DravikImgDesc* outputs, PST_DravikNET& net) {
  if (net.iNetOutImgFound != outCount || static_cast<int32_t>(net.outputNames.size()) != outCount) {
    DV_LOG("iInnerNetOutImgNum != iOutImgNum: %d %d \n", net.iNetOutImgFound, outCount);
    return kErrOutput;
  }
  for (int k = 0; k < outCount; ++k) {
    const DravikImgDesc& dst = outputs[k];
    char name[kImgNameBytes];
    std::memcpy(name, dst.szImgName, kImgNameBytes);
    name[kImgNameBytes - 1] = 0;
    const uint32_t number = dvGetImgIDByName(name, net.outputNames);
    if (number == 0xFFFFFFFF) {
      DV_LOG("Get Net Output ImgID Err!\n");
      return kErrOutput;
    }
    const DravikImg* src = nullptr;
    for (const DravikImg& entry : net.NetOutImgArray)
      if (idNumber(entry.uiImgID) == number) src = &entry;
    if (src == nullptr || src->pfImgData == nullptr) {
      // An output asked for and not delivered fails the run rather than leaving the buffer stale.
      DV_LOG("Cant Find Matching Output Image: %s \n", name);
      return kErrOutput;
    }
    auto* data = static_cast<float*>(dst.pvdData);
    const int c = src->iImgChnl, h = src->iImgHgt, w = src->iImgWth;
    // This compares total values only, in 64 bits. A 3 x 4 x 5 map fits 1 x 1 x 60 by count, but
    // it still needs one of the layouts below and ends as an unsupported shape.
    if (data == nullptr || int64_t{c} * h * w > int64_t{dst.iImgChnl} * dst.iImgHgt * dst.iImgWth) {
      DV_LOG("Error: The external memory size is too small to save output data.\n");
      return kErrOutput;
    }
    if (c <= dst.iImgChnl && h <= dst.iImgHgt && w <= dst.iImgWth) {
      if (src->iImgDim == 1) {
        std::copy_n(src->pfImgData, w, data);
      } else {
        // Source rows lie w floats apart, while the caller's pitches place the target rows. With a
        // plane pitch of 16 and a line pitch of 4, row 2 of channel 1 starts at float 24.
        for (int ch = 0; ch < c; ++ch)
          for (int y = 0; y < h; ++y)
            std::copy_n(src->plane(ch) + int64_t{y} * w, w,
                        data + int64_t{ch} * dst.iPlanePitch + int64_t{y} * dst.iLinePitch);
      }
      continue;
    }
    // Two reshapes: a vector spread one value a plane, or C x 1 x 1 planes into one row.
    if (src->iImgDim == 1 && h == 1 && w == dst.iImgChnl && dst.iImgHgt == 1 && dst.iImgWth == 1) {
      for (int i = 0; i < w; ++i) data[int64_t{i} * dst.iPlanePitch] = src->pfImgData[i];
      continue;
    }
    if (src->iImgDim == 3 && w == 1 && h == 1 && c == dst.iImgWth && dst.iImgHgt == 1 &&
        dst.iImgChnl == 1) {
      // Planes may be padded, so the single value of each is fetched through plane() instead of
      // copying c consecutive floats.
      for (int i = 0; i < c; ++i) data[i] = src->plane(i)[0];
      continue;
    }
    DV_LOG("Error: Not Supported Shape of Output.\n");
    return kErrOutput;
  }
  // Reached only when all outputs were copied. A run that fails earlier leaves iFwdCount alone, so
  // after a failed first run the next call binds the buffers again.
  for (DravikPondImg& entry : net.pond) entry.iInUse = 0;
  ++net.iFwdCount;
  return kOk;
}

}  // namespace

// For each layer in order it calls prepare, the type's forward function and, on the first run,
// afterFirstRun; copyOutputs follows the last layer. The first error ends the run and its code is
// returned.
uint32_t dvNetForward(int32_t inCount, const DravikImgDesc* inputs, uint32_t fwdArg,
                      PST_DravikNET& net, int32_t outCount, const DravikImgDesc* outputs) {
  if (net.layers.empty() || net.layers[0].iLayerType != layerTag(kInpImg)) return kErrFirstLayer;
  // A null array is accepted only together with a count that is not positive.
  if ((inCount > 0 && inputs == nullptr) || (outCount > 0 && outputs == nullptr) ||
      inCount > kMaxNetImages || outCount > kMaxNetImages)
    return kErrOutput;
  const bool firstRun = net.iFwdCount == 0;
  for (size_t index = 0; index < net.layers.size(); ++index) {
    DravikLayer& layer = net.layers[index];
    if (layer.type == nullptr) {
      DV_LOG("Error: Unsupported Layer:%d \n", layer.iLayerType);
      DV_LOG("Before the Layer ERR: %d %d @@@ %d \n", layer.iLayerIdx - 0x505000,
             layer.iLayerType & 0xFF, kErrUnknownType);
      return kErrUnknownType;
    }
    if (const uint32_t code = prepare(net, layer, firstRun, inCount, inputs, fwdArg); code != kOk) {
      DV_LOG(layer.type->preExecMessage, code);
      DV_LOG("Before the Layer ERR: %d %d @@@ %d \n", layer.iLayerIdx - 0x505000,
             layer.iLayerType & 0xFF, code);
      return code;
    }
    // The unit's forward function, called with its parameter record: the layer itself.
    const auto pfnLayerFwd = layer.type->forward;
    DravikLayer& pvdLayerParam = layer;
    if (const uint32_t code = pfnLayerFwd(pvdLayerParam); code != kOk) {
      DV_LOG("Layer ERR: %d %d ### %x \n", layer.iLayerIdx - 0x505000, layer.iLayerType & 0xFF,
             code);
      return code;
    }
    if (firstRun) afterFirstRun(net, index);
  }
  if (const uint32_t code = copyOutputs(outCount, outputs, net); code != kOk) {
    DV_LOG("dvGetTheNetOutImgData Err: %x \n", code);
    return code;
  }
  return kOk;
}

}  // namespace zephyl::cpucnn

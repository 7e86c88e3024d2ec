// The pond planner: walks the layers once, checks each output's shape, places it in its input's
// slot or in a free one, hands slots back once no later layer reads their image, and allocates one
// buffer a slot.
#include <algorithm>

#include "cpucnn/border.h"
#include "cpucnn/layer_types.h"
#include "cpucnn/model_reader.h"

namespace zephyl::cpucnn {
namespace {

constexpr int kMaxNodes = 256;  // a planning list this long stops the planner
// Slot numbers start at 1 and must fit 8 bits, so a net can have at most 255 slots.
constexpr uint32_t kMaxSlot = 255;

// A slot during planning. Its sizes are those of the image that opened it and never change; later
// images must fit the capacity, which is counted in floats, not bytes.
struct Node {
  bool inUse;
  int32_t slot, chnl, hgt, wth, pitch;
  int64_t capacity() const { return int64_t{chnl} * pitch; }
};

// Plans with numbers alone and allocates at the end of run(). Entries of nodes_ are never removed,
// so slot n stays at index n - 1; produced_ marks, by image number, what the layers planned so far
// have written.
class Planner {
 public:
  explicit Planner(PST_DravikNET& net) : net_(net) {}

  uint32_t run();

 private:
  uint32_t newSlot(DravikImg& image);
  uint32_t release(uint32_t slot);
  uint32_t planLayer(size_t index);
  bool readLater(size_t index, uint32_t number) const;

  PST_DravikNET& net_;
  std::vector<Node> nodes_;
  std::vector<bool> produced_ = std::vector<bool>(kIdNumberMask + 1, false);
};

// Takes the first free slot that is large enough, not the tightest, and opens another when none
// fits. The pitch must be set beforehand: 64 planes of 7 x 7 need 64 x 52 = 3328 floats.
uint32_t Planner::newSlot(DravikImg& image) {
  const int64_t need = int64_t{image.iImgChnl} * image.iImgPitch;
  Node* found = nullptr;
  // With exactly one slot on the list the search is skipped, so the next request opens a second
  // slot even if the first is free.
  if (nodes_.size() != 1)
    for (Node& node : nodes_)
      if (!node.inUse && node.capacity() >= need) {
        found = &node;
        break;
      }
  if (found == nullptr) {
    const auto slot = static_cast<uint32_t>(nodes_.size() + 1);
    if (slot > kMaxSlot) {
      // The slot field holds 8 bits: one more would run into the role.
      DV_LOG("Too Many Image In Pond , Pond Is Out!!!!\n");
      return kErrLayer;
    }
    nodes_.push_back({true, static_cast<int32_t>(slot), image.iImgChnl, image.iImgHgt,
                      image.iImgWth, image.iImgPitch});
    found = &nodes_.back();
  }
  found->inUse = true;
  // Only the slot bits of the id change; the image number and the role stay.
  image.uiImgID =
      (image.uiImgID & ~kIdSlotMask) | (static_cast<uint32_t>(found->slot) << kIdSlotShift);
  return kOk;
}

// Marks the slot free but keeps its entry and capacity. Releasing a free slot again succeeds, so a
// layer that reads the same image twice does no harm; a number that was never handed out gives
// kErrThrow.
uint32_t Planner::release(uint32_t slot) {
  for (Node& node : nodes_)
    if (static_cast<uint32_t>(node.slot) == slot) {
      node.inUse = false;
      return kOk;
    }
  DV_LOG("Throw Img To Pond Err: %d \n", slot);
  DV_LOG("dvThrowImgToImgList Err: %x \n", kErrThrow);
  return kErrThrow;
}

// Compares image numbers, not slots, because one slot serves several images in turn.
bool Planner::readLater(size_t index, uint32_t number) const {
  for (size_t later = index + 1; later < net_.layers.size(); ++later)
    for (const DravikImg& img : net_.layers[later].in)
      if (idNumber(img.uiImgID) == number) return true;
  return false;
}

// Where the output goes: true for a new slot, false in place, or an error.
uint32_t placement(const DravikLayer& layer, bool& newSlot) {
  const LayerType& type = *layer.type;
  switch (type.placement) {
    case Placement::kNewSlot:
      newSlot = true;
      return layer.iOutPlace == 1 ? kOk : kErrLayer;
    case Placement::kInPlace:
      newSlot = false;
      return layer.iOutPlace == 0 ? kOk : kErrLayer;
    case Placement::kBatchNorm:
      if (layer.iFramework != kFrameworkCaffe && layer.iFramework != kFrameworkTorch) {
        DV_LOG("BN framework not support yet Err!\n");
        return kErrLayer;
      }
      // Batch norm may run either way under both frameworks, so the record alone decides here.
      newSlot = layer.iOutPlace == 1;
      return kOk;
    case Placement::kByFramework:
      newSlot = layer.iOutPlace == 1;
      if (layer.iFramework == kFrameworkTorch) return kOk;
      // A Caffe record of these types must run in place, while a Torch record may choose.
      if (layer.iFramework == kFrameworkCaffe) return layer.iOutPlace == 0 ? kOk : kErrLayer;
      DV_LOG(type.code == kRelu ? "RELU framework not support yet Err!\n"
                                : "Sigmoid framwork not support yet Err!\n");
      return kErrLayer;
  }
  return kErrLayer;
}

// Equal sizes: the output is the first input's C, H and W.
bool sameSize(const DravikImg& a, const DravikImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt && a.iImgWth == b.iImgWth;
}

// The order of steps matters: outputs get their slots first, then the temporary, and only then are
// inputs released. A layer with fresh outputs thus never writes over an input it is still reading.
uint32_t Planner::planLayer(size_t index) {
  DravikLayer& layer = net_.layers[index];
  if (nodes_.size() >= kMaxNodes) {
    DV_LOG("Too Many Image In Pond , Pond Is Out!!!!\n");
    return kErrLayer;
  }
  if (layer.type == nullptr) return kErrLayer;
  const LayerType& type = *layer.type;
  // Every image read must have been written, with the sizes it was written with.
  for (const DravikImg& img : layer.in)
    if (!produced_[idNumber(img.uiImgID)]) return kErrLayer;
  // The types whose output has the first input's sizes, with the line each logs when it has not.
  static constexpr struct {
    LayerCode code;
    const char* message;
  } kEqualSizes[] = {
      {kBN, "BN Feature-Map Size Err!\n"},       {kDropOut, "DropOut Feature-Map Size Err!\n"},
      {kEltwise, "ELT Feature-Map Size Err!\n"}, {kLrn, nullptr},
      {kRelu, "Relu Feature-Map Size Err!\n"},   {kSoftmax, "SOFT Feature-Map Size Err!\n"},
      {kScale, "Scale Feature-Map Size Err!\n"}, {kSigmoid, "Sigmoid Feature-Map Size Err!\n"}};
  for (const auto& rule : kEqualSizes)
    if (rule.code == type.code && !sameSize(layer.out[0], layer.in[0])) {
      if (rule.message != nullptr) DV_LOG("%s", rule.message);
      return kErrLayer;
    }
  if (type.code == kFC && layer.out[0].iImgDim != 1) {
    DV_LOG("FC Out-Img Dim ERR: C:%d H:%d W:%d", layer.out[0].iImgChnl, layer.out[0].iImgHgt,
           layer.out[0].iImgWth);
    return kErrLayer;
  }
  // Must run before the temporary is placed below, since a shape check such as shapePooling may
  // fill in tempChnl, tempHgt and tempWth.
  if (type.shape != nullptr)
    if (const uint32_t code = type.shape(layer); code != kOk) return code;
  // newSlot sizes its request from this pitch, so it has to be set first; a 3 x 5 plane gets 16.
  for (DravikImg& out : layer.out) out.iImgPitch = roundUp4(out.iImgHgt * out.iImgWth);

  if (type.code == kInpImg) {
    if (const uint32_t code = newSlot(layer.out[0]); code != kOk) return code;
  } else {
    bool fresh = true;
    if (const uint32_t code = placement(layer, fresh); code != kOk) {
      if (type.pondPlacementMessage != nullptr) DV_LOG("%s", type.pondPlacementMessage);
      return code;
    }
    for (DravikImg& out : layer.out) {
      if (fresh) {
        if (const uint32_t code = newSlot(out); code != kOk) {
          DV_LOG("dvGetImgFromImgNodeList Err: %x \n", code);
          return code;
        }
      } else {
        // In place, the output keeps its own role but takes the first input's number and slot, so
        // later layers find it under the input's number.
        out.uiImgID =
            (out.uiImgID & kIdRoleMask) | (layer.in[0].uiImgID & (kIdNumberMask | kIdSlotMask));
        out.iImgPitch = layer.in[0].iImgPitch;
      }
    }
  }
  if (layer.tempChnl > 0) {
    const DravikImg& owner = type.code == kDeconv ? layer.out[0] : layer.in[0];
    DravikImg temp{3,
                   idNumber(owner.uiImgID),
                   layer.tempChnl,
                   layer.tempHgt,
                   layer.tempWth,
                   roundUp4(layer.tempHgt * layer.tempWth),
                   nullptr};
    if (const uint32_t code = newSlot(temp); code != kOk) return code;
    layer.tempImgId = temp.uiImgID;
    // Released at once, because the temporary lives only while this layer runs. It was placed
    // while the inputs and outputs still held their slots, so it shares none with them, yet the
    // next layer can reuse it.
    if (const uint32_t code = release(idSlot(temp.uiImgID)); code != kOk) return code;
  }
  const bool last = index + 1 == net_.layers.size();
  // An in-place layer releases nothing, as its output still lives in the input's slot.
  if (index > 0 && layer.iOutPlace == 1)
    for (const DravikImg& in : layer.in) {
      if (!last && readLater(index, idNumber(in.uiImgID))) continue;
      // A net output keeps its slot to the end of the run even when nothing reads it any more;
      // otherwise a later layer would overwrite the result.
      if (idRole(in.uiImgID) == kRoleNetOutput) {
        DV_LOG("This Image Is The Output Image Of Net! %x \n", in.uiImgID);
        continue;
      }
      if (const uint32_t code = release(idSlot(in.uiImgID)); code != kOk) {
        DV_LOG("dvUpdateLatterLayeInpImgDim Err: %x \n", code);
        return code;
      }
    }
  for (const DravikImg& out : layer.out) {
    produced_[idNumber(out.uiImgID)] = true;
    for (size_t later = index + 1; later < net_.layers.size(); ++later)
      for (DravikImg& in : net_.layers[later].in)
        if (idNumber(in.uiImgID) == idNumber(out.uiImgID)) {
          // A reader that describes the image otherwise would read outside it.
          if (!sameSize(in, out)) return kErrLayer;
          in.iImgDim = out.iImgDim;
          // Copies the producer's whole id into the reader. When that reader is planned, its
          // release step takes the slot and the role from here.
          in.uiImgID = out.uiImgID;
          in.iImgPitch = out.iImgPitch;
        }
    if (idRole(out.uiImgID) != kRoleNetOutput) continue;
    for (const DravikImgNameID& name : net_.outputNames)
      if (idNumber(name.uiImgID) == idNumber(out.uiImgID)) {
        if (net_.iNetOutImgFound >= static_cast<int32_t>(net_.NetOutImgArray.size())) {
          DV_LOG("Too Many Net Output Image! \n");
          return kErrLayer;
        }
        // Entries are filled in the order the layers produce them, not in the order of
        // outputNames. The data pointer is cleared because no buffer exists yet while planning.
        DravikImg& entry = net_.NetOutImgArray[net_.iNetOutImgFound++];
        entry = out;
        entry.pfImgData = nullptr;
        break;
      }
  }
  return kOk;
}

uint32_t Planner::run() {
  // The first layer makes the first image; an empty first unit fails below as any empty unit.
  if (net_.layers.empty() ||
      (net_.layers[0].type != nullptr && net_.layers[0].type->code != kInpImg))
    return kErrFirstLayer;
  for (size_t index = 0; index < net_.layers.size(); ++index)
    if (const uint32_t code = planLayer(index); code != kOk) {
      const DravikLayer& layer = net_.layers[index];
      if (layer.type != nullptr) DV_LOG(layer.type->planMessage, code);
      DV_LOG("dvSetLayerOutFeatureMapInfo Err: %x \n", code);
      return code;
    }
  net_.pond.reserve(nodes_.size());
  for (const Node& node : nodes_) {
    // Takes the larger of two layouts, rows rounded to 4 floats or whole planes rounded. For 3
    // planes of 3 x 5 that is 3 x 8 x 3 x 4 = 288 bytes against 3 x 16 x 4 = 192, so 288 are
    // allocated.
    const int64_t bytes =
        std::max(int64_t{node.hgt} * roundUp4(node.wth) * node.chnl * 4, node.capacity() * 4);
    void* data = dvFastMalloc_Align16Byte(static_cast<uint64_t>(bytes));
    // Buffers allocated before the failure stay recorded in net_.pond.
    if (data == nullptr) {
      DV_LOG("dvFastMalloc_Align16Byte Err: %p \n", data);
      return kErrAlloc;
    }
    net_.pond.push_back({16, node.slot, bytes, 0, data});
  }
  return kOk;
}

}  // namespace

uint32_t dvCreateFeaturMapPond(PST_DravikNET& net) { return Planner(net).run(); }

}  // namespace zephyl::cpucnn

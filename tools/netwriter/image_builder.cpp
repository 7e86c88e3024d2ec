/*
 * Builds a net inside a living arena, then freezes it into an image and a param block. Each layer
 * is first described, which settles its output shapes, and later bound, which gives it an OpEnv
 * and moves the clock, layers_.size(), on by one. Lifetimes of activations and scratch are
 * measured on that clock, and finish turns them into a memory plan before it trims the arena and
 * stamps both results with one id. References and raw pointers into arena_ are held meanwhile, so
 * it must not be resized.
 */
#include "netwriter/image_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "nn/core/containers.h"
#include "nn/engine/registry.h"

namespace zephyl::nn::writer {
namespace {

constexpr size_t kBytesPerObject = 4096;   // more than any layer needs with its OpEnv and params
constexpr size_t kParamAlignment = 128;    // where OpenCL lets a sub-buffer start
constexpr uint32_t kFreeArenaBytes = 256;  // for range lists that grow while the net lives
constexpr uint32_t kWorkspaceSpan = 0xC0000000U;
constexpr int kForever = std::numeric_limits<int>::max();
constexpr char kArenaFull[] = "the arena is full";

// FNV-1a.
uint64_t digest(std::span<const std::byte> bytes, uint64_t hash = 0xCBF29CE484222325U) {
  for (const std::byte byte : bytes) hash = (hash ^ static_cast<uint8_t>(byte)) * 0x100000001B3U;
  return hash;
}

}  // namespace

// Two objects' worth of room is added to the caller's count: a trial of one layer with two inputs
// and one output asks for 4 and gets 6 x 4096 = 24576 bytes. params_ begins with space for a
// QenN_Param, which finish fills in last.
ImageBuilder::ImageBuilder(const Target& target, size_t objectCount)
    : target_(target),
      device_(deviceWriter(target.device)),
      arena_((objectCount + 2) * kBytesPerObject),
      params_(sizeof(QenN_Param)) {
  // The level indexes kHeaderBytes below, so it is checked before that.
  require(target.featureLevel < QenN_Net::kHeaderBytes.size(), "no such feature level");
  QenN_Net& header = *new (arena_.data()) QenN_Net{};
  header.arenaSize = static_cast<uint32_t>(arena_.size());
  header.freeBlockCount = 1;
  header.freeStart = QenN_Net::kHeaderBytes[target.featureLevel];
  header.version = kEngineVersion;
  header.version.build = target.build;
  header.device = target.device;
  header.featureLevel = target.featureLevel;
  for (const NetFlag flag : {NetFlag::kInputsChanged, NetFlag::kOutputsChanged,
                             NetFlag::kPrepareNeeded, NetFlag::kExtended}) {
    header.set(flag);
  }
  // Seeding needs the arena's size and free start from the header, so it follows them, and it
  // comes before the engine calls that build objects in the arena.
  QenN_Arena_Seed(header);
  QenN_RangeList_Init(header, header.workspaceRanges, kOffsetBias, kWorkspaceSpan);
}

Ref<QenN_Tensor> ImageBuilder::addTensor() {
  const Ref<QenN_Tensor> tensor = QenN_Tensor_Create(net());
  require(static_cast<bool>(tensor), kArenaFull);
  return tensor;
}

Ref<QenN_Tensor> ImageBuilder::addActivation(const Format& format) {
  const Ref<QenN_Tensor> ref = addTensor();
  QenN_Tensor& tensor = net()[ref];
  tensor.kind = QenN_Tensor::kActivation;
  tensor.dataType = format.dataType.value_or(target_.dataType);
  tensor.layout = format.layout.value_or(Layout::kNchw);
  tensor.scale = format.scale;
  tensor.zeroPoint = format.zeroPoint;
  require(QenN_Vector_Append(net(), net().tensors, ref), kArenaFull);
  // Both ends of the lifetime start at the current clock; bind moves the last one on as layers use
  // the tensor.
  const int now = static_cast<int>(layers_.size());
  activations_[ref.offset] = {ref, format, now, now};
  return ref;
}

// The old list is freed first, so a list can be set again. The items are looked up only after the
// new list exists.
void ImageBuilder::setList(TensorRefs& list, std::span<const Ref<QenN_Tensor>> tensors) {
  QenN_List_Free(net(), list);
  require(QenN_List_Init(net(), list, static_cast<uint32_t>(tensors.size())), kArenaFull);
  std::copy(tensors.begin(), tensors.end(), net().items(list).begin());
}

ParamOffset ImageBuilder::addParamBytes(std::span<const std::byte> bytes) {
  const size_t start = params_.size();
  params_.insert(params_.end(), bytes.begin(), bytes.end());
  // Padding goes behind the bytes so that the next block starts on a boundary: a total of 300
  // grows to 384.
  params_.resize(alignUp(params_.size(), kParamAlignment));
  return {static_cast<uint32_t>(start) + kOffsetBias};
}

void ImageBuilder::describe(const Operation& operation, Node& node) {
  operation.describe(node);
  const Ref<QenN_Layer> layer = node.layerRef();
  require(static_cast<bool>(layer), "the operation made no layer");
  const LayerClass& layerClass = *classOf(net(), layer);
  if (const Result result = layerClass.reshape(net(), layer); result != Result::kOk) {
    throw Error("shape inference rejects a layer of code " + std::to_string(toInt(layerClass.code)),
                result);
  }

  // The order matters: reshape has set the dims, they may turn an unspecified layout into NCDHW,
  // and alignmentOf reads both. A layout or alignment given in the format wins over these
  // defaults.
  for (QenN_Tensor& output : TensorList(net(), net()[layer].outputs)) {
    const Format& format = activations_.at(net().refTo(output).offset).format;
    if (!format.layout && output.dims.d > 1) output.layout = Layout::kNcdhw;
    output.alignment = format.alignment.value_or(device_.alignmentOf(output));
    output.producer = layer;
  }
}

void ImageBuilder::bind(const Operation& operation, Node& node, LayerVector& list) {
  // The device binds before the layer is pushed to layers_, so scratch reserved during this call
  // carries this layer's own time.
  device_.bind(operation, node);
  const Ref<QenN_Layer> layer = node.layerRef();
  require(classOf(net(), net()[layer].env) != nullptr, "the operation made no registered OpEnv");
  require(QenN_Vector_Append(net(), list, layer), kArenaFull);

  const LayerView op(net(), net()[layer]);
  // The list's address tells whether this is a net input, a net output or a middle layer.
  const bool isInput = &list == &net().layers.inputs;
  const bool isOutput = &list == &net().layers.outputs;
  for (const TensorList& tensors : {op.inputs, op.outputs}) {
    for (QenN_Tensor& tensor : tensors) {
      // The producer counts as well as the readers: a value made by one layer and read by two ends
      // with 3.
      ++tensor.useCount;
      Lifetime& life = activations_.at(net().refTo(tensor).offset);
      // A value read by layers 5 and 9 lives until 9. One that an output layer touches never
      // expires, so no later request can take over its block.
      life.last = std::max(life.last, isOutput ? kForever : static_cast<int>(layers_.size()));
      // A caller may fill a GPU net's inputs and read its outputs on the device, around the run.
      if (isInput) life.first = 0;
      if (isInput) tensor.kind |= QenN_Tensor::kNetInput;
      if (isOutput) tensor.kind |= QenN_Tensor::kNetOutput;
    }
  }
  layers_.push_back(layer);
}

// The scratch lives for this one layer, so its block can be shared with anything not alive then.
// The field is only remembered here; writeMemoryPlan fills it in once blocks have names.
void ImageBuilder::reserveScratch(void* field, const BlockShape& shape) {
  const int now = static_cast<int>(layers_.size());
  scratch_.push_back({field, {shape, now, now}});
}

// A lifetime from 0 to the largest int overlaps every other, so this block is never shared.
void ImageBuilder::reserveLastingScratch(void* field, const BlockShape& shape) {
  scratch_.push_back({field, {shape, 0, std::numeric_limits<int>::max()}});
}

// Layers share one cache, sized for the greediest: requests for 100 and 300 bytes give 300.
void ImageBuilder::reserveCache(size_t bytes) { cacheBytes_ = std::max(cacheBytes_, bytes); }

void ImageBuilder::restoreAlignments() {
  for (const auto& [offset, life] : activations_) {
    if (life.format.alignment) net()[life.tensor].alignment = *life.format.alignment;
  }
}

// Runs after the last bind, so the tensor's last use is already past all layers; setting first to
// 0 makes it live through the whole run. It must be added before the plan, which walks
// activations_.
void ImageBuilder::addCacheTensor() {
  if (cacheBytes_ == 0) return;
  const Ref<QenN_Tensor> cache = addActivation({.dataType = QenN_DataType::kUint8});
  net()[cache].dims.w = static_cast<int32_t>(cacheBytes_);
  net()[cache].useCount = 1;
  activations_.at(cache.offset).first = 0;
  net().sharedScratch = cache.offset;
}

// Requests are listed as activations in map order, then scratch. The results are read back by
// walking the same two containers in the same order, so neither may change in between.
void ImageBuilder::writeMemoryPlan() {
  std::vector<MemoryRequest> requests;
  for (const auto& [offset, life] : activations_) {
    requests.push_back({device_.blockOf(net()[life.tensor]), life.first, life.last});
  }
  for (const ScratchRequest& request : scratch_) requests.push_back(request.memory);

  const MemoryPlan plan = planMemory(requests, target_.shareMemory);
  const std::vector<uint32_t> names = device_.writeMemoryContext(net(), plan.blocks);
  auto block = plan.blockOf.begin();
  for (const auto& [offset, life] : activations_) {
    net()[life.tensor].storage = static_cast<uint32_t>(*block++) + 1;
  }
  for (const ScratchRequest& request : scratch_) storeUnaligned(request.field, names.at(*block++));
}

// Lookups have left registry indices in the tags, and those change with every new class.
void ImageBuilder::restoreClassIds() {
  const auto restore = [&](ClassTag& tag) { tag = ClassTag::of(QenN_LookupClass(net(), tag)->id); };
  for (const Ref<QenN_Layer> layer : layers_) {
    restore(net()[layer].tag);
    restore(net()[net()[layer].env].tag);
  }
  restore(net()[net().memoryContext].tag);
}

// A stored image knows one free block, the top one. Holes below it are zeroed and given up.
std::vector<std::byte> ImageBuilder::storedImage() {
  QenN_Net& header = net();
  // The last free block is left out of the loop, since it becomes the image's unused end. Zeroing
  // the others keeps leftovers of freed objects out of the stored bytes.
  for (uint32_t i = 0; i + 1 < header.freeBlockCount; ++i) {
    const QenN_Range hole = QenN_Arena_FreeBlock(header, i);
    std::memset(&arena_[hole.start], 0, hole.size);
  }
  // The top block is looked up while freeBlockCount still holds the real count; only then is the
  // count reset to 1.
  header.freeStart = QenN_Arena_FreeBlock(header, header.freeBlockCount - 1).start;
  header.freeBlockCount = 1;
  header.arenaSize = header.freeStart + kFreeArenaBytes + sizeof(QenN_Range);

  std::vector<std::byte> image(arena_.begin(), arena_.begin() + header.freeStart);
  // Only the used part is copied. The resize adds the free tail as zeros: 256 bytes and one
  // QenN_Range.
  image.resize(header.arenaSize);
  return image;
}

Model ImageBuilder::finish() {
  addCacheTensor();
  writeMemoryPlan();
  if (target_.featureLevel >= 2) {
    const LayerLists& all = net().layers;
    LayerLists& partial = net().partialLayers;
    // Each partial list gets the capacity of its full list, so any selection of layers fits. The
    // space is taken now, before the arena is trimmed.
    require(QenN_Vector_Init(net(), partial.inputs, all.inputs.count) &&
                QenN_Vector_Init(net(), partial.middle, all.middle.count) &&
                QenN_Vector_Init(net(), partial.outputs, all.outputs.count),
            kArenaFull);
  }
  // Comes after the memory plan, which creates the memory context whose tag is restored too, and
  // before the image is copied and hashed.
  restoreClassIds();
  net().paramSize = static_cast<uint32_t>(params_.size());

  Model model{storedImage(), std::move(params_)};
  // The image's hash seeds that of the params, so the id depends on both. It is computed before
  // the id is stored in either. params_ has been moved out by now, so the builder is spent.
  const uint64_t pairingId = digest(model.params, digest(model.image));
  storeUnaligned(&model.image[offsetof(QenN_Net, pairingId)], pairingId);
  storeUnaligned(model.params.data(), QenN_Param{net().version, pairingId});
  return model;
}

}  // namespace zephyl::nn::writer

#include "nn/engine/stored_objects.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "nn/core/cpu_memory_context.h"
#include "nn/core/io_layers.h"
#include "nn/core/layer.h"
#include "nn/core/run_words.h"
#include "nn/core/tensor.h"
#include "nn/engine/passes.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "platform/large_blocks.h"

namespace zephyl::nn {
namespace {

// The kinds of record that the passes write into as a net is made and run, as the coverage of the
// stored objects marks the first of their words; every other word of a record is kInside.
enum class Mark : uint8_t { kFree, kLayer, kOpEnv, kTensor, kMemoryContext, kBlock, kInside };

class StoredObjects {
 public:
  explicit StoredObjects(const QenN_Net& net)
      : net_(net), start_(headerBytes(net)), end_(std::max(net.freeStart, start_)) {}

  // Null when memory is exhausted.
  bool allocate() {
    marks_ = platform::allocateZeroed<Mark>(words());
    listed_ = platform::allocateZeroed<uint8_t>(words());
    return marks_ != nullptr && listed_ != nullptr;
  }

  // Layers first, so that a tensor's producer can be looked up among them.
  bool check() {
    if (!layersFit(net_.layers)) return false;
    const bool partial = net_.offersLevel(2);
    if (partial && !layersFit(net_.partialLayers)) return false;
    if (!layerTensorsFit(net_.layers) || (partial && !layerTensorsFit(net_.partialLayers))) {
      return false;
    }
    if (!vectorFits(net_.tensors)) return false;
    for (const Ref<QenN_Tensor> tensor : items(net_.tensors)) {
      if (!tensorFits(tensor)) return false;
    }
    if (!layerTensorsListed(net_.layers) || (partial && !layerTensorsListed(net_.partialLayers))) {
      return false;
    }
    if (net_.memoryContext && !memoryContextFits(net_.memoryContext.offset)) return false;
    if (net_.has(NetFlag::kExtended)) {
      if (!vectorFits(net_.parameterIds) || !vectorFits(net_.parameterValues)) return false;
      if (net_.parameterValues.count < net_.parameterIds.count) return false;
      // On the processor the shared scratch word is the cache tensor's offset.
      if (net_.device == QenN_DeviceCode::kCpu && net_.sharedScratch != 0 &&
          !tensorFits({net_.sharedScratch})) {
        return false;
      }
    }
    return vectorFits(net_.paramRanges) && vectorFits(net_.workspaceRanges);
  }

 private:
  size_t words() const { return (end_ - start_) / 4 + 1; }

  static uint32_t headerBytes(const QenN_Net& net) {
    if (!net.has(NetFlag::kExtended)) return QenN_Net::kHeaderBytes[0];
    return QenN_Net::kHeaderBytes[std::min<size_t>(net.featureLevel, 2)];
  }

  bool fits(uint32_t offset, uint64_t bytes) const {
    return offset % 4 == 0 && offset >= start_ && offset <= end_ && bytes <= end_ - offset;
  }

  template <class T>
  const T& at(uint32_t offset) const {
    return *reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(&net_) + offset);
  }

  template <class T>
  std::span<const T> items(const QenN_Vector<T>& vector) const {
    return {&at<T>(vector.array.offset), vector.count};
  }

  // An empty vector may have no array; entries up to its capacity may be written later.
  template <class T>
  bool vectorFits(const QenN_Vector<T>& vector) const {
    if (vector.count > vector.capacity) return false;
    if (vector.capacity == 0 && !vector.array) return true;
    return fits(vector.array.offset, uint64_t{vector.capacity} * sizeof(T));
  }

  // The class that the tag of the object at `offset` names, if it is registered.
  const QenN_ClassDesc* classAt(uint32_t offset) const {
    const ClassTag tag = at<ClassTag>(offset);
    const ClassList classes = registeredClasses();
    if (tag.resolved()) return tag.word < classes.size() ? classes[tag.word] : nullptr;
    const ClassId id = tag.word & ~ClassTag::kUnresolved;
    const auto entry = std::lower_bound(
        classes.begin() + 1, classes.end(), id,
        [](const QenN_ClassDesc* entry, ClassId wanted) { return entry->id < wanted; });
    return entry != classes.end() && (*entry)->id == id ? *entry : nullptr;
  }

  // What the class of the object at `offset` says its record takes, and at least `least`.
  uint32_t recordBytes(uint32_t offset, uint32_t least) const {
    const QenN_ClassDesc* found = classAt(offset);
    return found != nullptr ? std::max(found->objectSize, least) : least;
  }

  // An OpEnv reads its layer's record as that of the layer class it was made for. One that does
  // nothing suits only the layers that nothing computes: on any other its layer's outputs would
  // stay unwritten while forward reports them made.
  bool envSuitsLayer(uint32_t layer, uint32_t env) const {
    const QenN_ClassDesc* envClass = classAt(env);
    const QenN_ClassDesc* layerClass = classAt(layer);
    if (envClass == nullptr || envClass->kind != ClassKind::kOpEnv) return true;  // found later
    const auto& opEnv = *static_cast<const OpEnvClass*>(envClass);
    if (opEnv.layerClass != 0) return layerClass != nullptr && layerClass->id == opEnv.layerClass;
    return layerClass == nullptr || !doesNothing(opEnv) || !computed(layerClass->id);
  }

  // Slots that an OpEnv class does not fill return 0; the empty OpEnvs fill none.
  static bool doesNothing(const OpEnvClass& opEnv) {
    constexpr OpEnvClass::LifeSlot kNoLife = QenN_DefaultMethod;
    constexpr OpEnvClass::RunSlot kNoRun = QenN_DefaultMethod;
    return opEnv.init == kNoLife && opEnv.uninit == kNoLife && opEnv.prepare == kNoRun &&
           opEnv.forward == kNoRun;
  }

  // Whether some OpEnv class does something for layers of class `id`. Looked up only for the
  // empty OpEnvs, which few layers have.
  static bool computed(ClassId id) {
    const ClassList classes = registeredClasses();
    return std::any_of(classes.begin() + 1, classes.end(), [id](const QenN_ClassDesc* entry) {
      if (entry->kind != ClassKind::kOpEnv) return false;
      const auto& opEnv = *static_cast<const OpEnvClass*>(entry);
      return opEnv.layerClass == id && !doesNothing(opEnv);
    });
  }

  bool objectFits(uint32_t offset, uint32_t least) const {
    return fits(offset, least) && fits(offset, recordBytes(offset, least));
  }

  // Marks a record that fits as one of its kind. Records that share a byte would have a write to
  // one change the other: a tensor's data word, set at create, would become the producer of a
  // tensor stored 8 bytes before it. The same record reached again is no overlap.
  bool markRecord(uint32_t offset, uint64_t bytes, Mark kind) {
    Mark* first = &marks_[(offset - start_) / 4];
    if (*first == kind) return true;
    const auto words = static_cast<size_t>((bytes + 3) / 4);
    if (std::any_of(first, first + words, [](Mark mark) { return mark != Mark::kFree; })) {
      return false;
    }
    std::fill_n(first, words, Mark::kInside);
    *first = kind;
    return true;
  }

  bool objectMarked(uint32_t offset, uint32_t least, Mark kind) {
    return objectFits(offset, least) && markRecord(offset, recordBytes(offset, least), kind);
  }

  // A record that only one reference may reach: the first mark on it is the only one.
  bool onlyReference(uint32_t offset, uint32_t bytes, Mark kind) {
    return fits(offset, bytes) && marks_[(offset - start_) / 4] == Mark::kFree &&
           markRecord(offset, bytes, kind);
  }

  template <class T>
  bool listFits(const QenN_List<T>& list) const {
    return list.count < 2 || fits(std::bit_cast<uint32_t>(list.first), uint64_t{list.count} * 4);
  }

  template <class T>
  bool refFits(Ref<T> ref) const {
    return !ref || fits(ref.offset, sizeof(T));
  }

  // The records that the three memory contexts keep, each its own way. A Vulkan block's device
  // tensor and the context's hold on the runtime only exist at run time, so a stored net has
  // none; a net made before, whose tag create has resolved, may keep its words of the last run,
  // which create clears. Its lists are followed all the same.
  bool memoryContextFits(uint32_t offset) {
    if (!objectMarked(offset, sizeof(ClassTag), Mark::kMemoryContext)) return false;
    const QenN_ClassDesc* found = classAt(offset);
    if (found == nullptr) return true;
    const bool madeBefore = at<ClassTag>(offset).resolved();
    switch (found->id) {
      case QenN_CpuMemCtx::kClassId: {
        const auto& context = at<QenN_CpuMemCtx>(offset);
        return listFits(context.blockOffsets) && refFits(context.planningRanges) &&
               refFits(context.plannedBlocks);
      }
      case QenN_OclMemCtx::kClassId: {
        // Each block's tensor takes its device object at create: a block listed twice would
        // have its first object dropped, and blocks that share bytes would write one's object
        // into the other's extents.
        const auto& context = at<QenN_OclMemCtx>(offset);
        if (!vectorFits(context.slotCells) || !vectorFits(context.blocks)) return false;
        const auto cells = items(context.slotCells);
        const auto blocks = items(context.blocks);
        return std::all_of(cells.begin(), cells.end(), [this](auto ref) { return refFits(ref); }) &&
               std::all_of(blocks.begin(), blocks.end(), [this](auto ref) {
                 return onlyReference(ref.offset, sizeof(QenN_OclMemCtx::Block), Mark::kBlock);
               });
      }
      case QenN_VkMemCtx::kClassId: {
        const auto& context = at<QenN_VkMemCtx>(offset);
        if (!vectorFits(context.records)) return false;
        if (madeBefore) return true;
        if (context.acquired != 0) return false;
        const auto records = items(context.records);
        return std::all_of(records.begin(), records.end(), [](const QenN_VkMemCtx::Record& record) {
          return !record.tensor.get();
        });
      }
      default:
        return true;
    }
  }

  // A tensor's producer is read as a layer of its class and its lists are followed: it must be
  // one of the listed layers, whose records and lists have been looked at.
  bool tensorFits(Ref<QenN_Tensor> tensor) {
    if (!fits(tensor.offset, sizeof(QenN_Tensor)) ||
        !markRecord(tensor.offset, sizeof(QenN_Tensor), Mark::kTensor)) {
      return false;
    }
    const Ref<QenN_Layer> producer = at<QenN_Tensor>(tensor.offset).producer;
    return !producer || (fits(producer.offset, sizeof(QenN_Layer)) &&
                         marks_[(producer.offset - start_) / 4] == Mark::kLayer);
  }

  bool tensorsFit(const TensorRefs& list) {
    std::span<const Ref<QenN_Tensor>> refs{&list.first, list.count};
    if (list.count >= 2) {
      const auto array = std::bit_cast<uint32_t>(list.first);
      if (!fits(array, uint64_t{list.count} * sizeof(Ref<QenN_Tensor>))) return false;
      refs = {&at<Ref<QenN_Tensor>>(array), list.count};
    }
    return std::all_of(refs.begin(), refs.end(),
                       [this](Ref<QenN_Tensor> tensor) { return tensorFits(tensor); });
  }

  bool layerFits(Ref<QenN_Layer> ref) {
    if (!objectMarked(ref.offset, sizeof(QenN_Layer), Mark::kLayer)) return false;
    const QenN_Layer& layer = at<QenN_Layer>(ref.offset);
    return !layer.env || (objectMarked(layer.env.offset, sizeof(ClassTag), Mark::kOpEnv) &&
                          envSuitsLayer(ref.offset, layer.env.offset));
  }

  bool tensorsOfLayerFit(Ref<QenN_Layer> ref) {
    const QenN_Layer& layer = at<QenN_Layer>(ref.offset);
    if (!tensorsFit(layer.outputs) || !tensorsFit(layer.inputs) || !tensorsFit(layer.params)) {
      return false;
    }
    return net_.device != QenN_DeviceCode::kCpu || paramsInBlock(layer.params);
  }

  // The entries of a list that tensorsFit has looked at.
  std::span<const Ref<QenN_Tensor>> refsOf(const TensorRefs& list) const {
    if (list.count < 2) return {&list.first, list.count};
    return {&at<Ref<QenN_Tensor>>(std::bit_cast<uint32_t>(list.first)), list.count};
  }

  // Processor operators read their params in place: each starts inside the param block on its
  // element's boundary, and its elements, unpadded, end inside it.
  bool paramsInBlock(const TensorRefs& list) const {
    const auto refs = refsOf(list);
    return std::all_of(refs.begin(), refs.end(), [this](Ref<QenN_Tensor> ref) {
      const QenN_Tensor& param = at<QenN_Tensor>(ref.offset);
      const uint64_t element = std::max(elementSize(param.dataType), 1);
      if (param.storage < kOffsetBias ||
          (param.storage - kOffsetBias) % std::min<uint64_t>(element, 4) != 0) {
        return false;
      }
      const uint64_t start = param.storage - kOffsetBias;
      if (start > net_.paramSize) return false;
      uint64_t bytes = element;
      for (int axis = 0; axis < Dims::kCount; ++axis) {
        if (param.dims[axis] < 0) return false;
        bytes *= static_cast<uint64_t>(param.dims[axis]);
        if (bytes > net_.paramSize - start) return false;
      }
      return true;
    });
  }

  // The passes make and release each listed layer's OpEnv in turn: a layer listed twice, or an
  // OpEnv that two layers share, would be made twice and its first device objects lost. The lists
  // of a partial run may name the layers of the whole net again.
  bool layersFit(const LayerLists& lists) {
    std::fill_n(listed_.get(), words(), uint8_t{0});
    for (const LayerVector* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
      if (!vectorFits(*list)) return false;
      for (const Ref<QenN_Layer> layer : items(*list)) {
        if (!layerFits(layer) || !listedOnce(layer.offset)) return false;
        const Ref<QenN_OpEnv> env = at<QenN_Layer>(layer.offset).env;
        if (env && !listedOnce(env.offset)) return false;
      }
    }
    return true;
  }

  // For records that fit: whether this is the first time the lists reach it.
  bool listedOnce(uint32_t offset) {
    return std::exchange(listed_[(offset - start_) / 4], uint8_t{1}) == 0;
  }

  // After layersFit has looked at the same lists.
  bool layerTensorsFit(const LayerLists& lists) {
    for (const LayerVector* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
      for (const Ref<QenN_Layer> layer : items(*list)) {
        if (!tensorsOfLayerFit(layer)) return false;
      }
    }
    return true;
  }

  // Only the tensors of the net's list are bound to memory and checked against it, on every
  // device: an activation that a layer reads or writes must be one of them. The cache tensor is
  // named by the header alone, and params belong to their layer. After tensorFits has looked at
  // every tensor named here.
  bool layerTensorsListed(const LayerLists& lists) {
    std::fill_n(listed_.get(), words(), uint8_t{0});
    for (const Ref<QenN_Tensor> tensor : items(net_.tensors)) {
      listed_[(tensor.offset - start_) / 4] = 1;
    }
    const auto listed = [this](Ref<QenN_Tensor> tensor) {
      return listed_[(tensor.offset - start_) / 4] != 0;
    };
    for (const LayerVector* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
      for (const Ref<QenN_Layer> ref : items(*list)) {
        const QenN_Layer& layer = at<QenN_Layer>(ref.offset);
        for (const TensorRefs* tensors : {&layer.inputs, &layer.outputs}) {
          const auto refs = refsOf(*tensors);
          if (!std::all_of(refs.begin(), refs.end(), listed)) return false;
        }
      }
    }
    return true;
  }

  const QenN_Net& net_;
  uint32_t start_;
  uint32_t end_;
  // One mark for every 4-byte word of the stored objects, and whether one set of layer lists has
  // reached the layer or OpEnv that starts there.
  platform::HeapArray<Mark> marks_;
  platform::HeapArray<uint8_t> listed_;
};

}  // namespace

Result QenN_CheckStoredObjects(const QenN_Net& net) {
  StoredObjects objects(net);
  if (!objects.allocate()) return Result::kNoMemory;
  return objects.check() ? Result::kOk : Result::kBadArgument;
}

void QenN_ClearRunWords(QenN_Net& net) {
  net.backend = nullptr;
  net.option = nullptr;
  if (net.offersLevel(1)) net.externalBuffer = nullptr;
  // Only a net that made its own workspace owns one; the bit stored in an image would have destroy
  // free the caller's block, or none at all, as the net's.
  net.clear(NetFlag::kOwnsWorkspace);
  net.clear(NetFlag::kHasExternalRuntime);
  // A partial run is chosen by a call on the live net, and its lists lie in the workspace; a bit
  // stored in an image would have the passes run lists that no call made.
  net.clear(NetFlag::kPartialRun);
  // The shape rules run before the first forward, whatever the stored flags say: the forwards
  // trust the shapes they leave.
  net.set(NetFlag::kPrepareNeeded);

  const auto clearObject = [&net](const QenN_ClassDesc* objectClass, void* object) {
    if (objectClass != nullptr && objectClass->clearRunWords != nullptr) {
      objectClass->clearRunWords(net, object);
    }
  };
  for (const Ref<QenN_Tensor> tensor : net.items(net.tensors)) clearRunWord(net[tensor]);
  // The cache tensor need not be listed: unlisted, nothing binds it, and the stored address would
  // serve the cached kernels as their cache.
  if (net.device == QenN_DeviceCode::kCpu && net.has(NetFlag::kExtended) &&
      net.sharedScratch != 0) {
    clearRunWord(net[Ref<QenN_Tensor>{net.sharedScratch}]);
  }
  const auto clearLayers = [&](const LayerLists& lists) {
    for (const LayerVector* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
      for (const Ref<QenN_Layer> ref : net.items(*list)) {
        QenN_Layer& layer = net[ref];
        for (TensorRefs* tensors : {&layer.inputs, &layer.outputs, &layer.params}) {
          for (const Ref<QenN_Tensor> tensor : net.items(*tensors)) clearRunWord(net[tensor]);
        }
        if (layer.env) clearObject(classOf(net, layer.env), &net[layer.env]);
      }
    }
  };
  clearLayers(net.layers);
  if (net.offersLevel(2)) clearLayers(net.partialLayers);
  if (net.memoryContext) clearObject(classOf(net, net.memoryContext), &net[net.memoryContext]);
  QenN_ClearUserBuffers(net);
}

}  // namespace zephyl::nn

#include "nn/gpu/opencl/backend.h"

#include "imgcore/numeric.h"
#include "nn/core/options.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/gpu/opencl/transfer.h"

namespace zephyl::nn {
namespace {

using Instance = QenN_BackendInstance;

// A word in the caller's memory that owns a buffer of bytes on the device.
class BufferCell {
 public:
  explicit BufferCell(void* word) : word_(word) {}

  OclData* get() const { return word_ != nullptr ? loadUnaligned<OclData*>(word_) : nullptr; }

  bool create(uint32_t bytes) {
    storeUnaligned(word_,
                   OclCreateBufferData(QenN_DataType::kUint8, {static_cast<int32_t>(bytes)}, {}));
    return get() != nullptr;
  }

  bool upload(const void* host, uint32_t bytes) const {
    const OclPitches pitches = {bytes, bytes, bytes};
    return OclWriteData({1, static_cast<int32_t>(bytes)}, host, pitches, get(), pitches);
  }

  void destroy() {
    if (get() == nullptr) return;
    OclDestroyData(get());
    storeUnaligned<OclData*>(word_, nullptr);
  }

 private:
  void* word_;
};

BufferCell sharedParams(const QenN_Net& net) {
  return BufferCell(net.workspaceSize >= kOclWorkspaceBytes ? net.workspace() : nullptr);
}

QenN_ExternalBuffer* externalBuffer(const QenN_Net& net) {
  return net.offersLevel(1) ? net.externalBuffer.get() : nullptr;
}

bool isMirrored(const QenN_ExternalBuffer& external) { return (external.enableFlags & 1U) != 0; }

BufferCell mirrorOf(QenN_ExternalBuffer& external) {
  return BufferCell(reinterpret_cast<std::byte*>(&external) + external.deviceSlotOffset);
}

Result createSharedParams(const QenN_Net& net) {
  BufferCell shared = sharedParams(net);
  if (net.workspaceSize < kOclWorkspaceBytes || shared.get() != nullptr) return Result::kOk;
  bool created = true;
  if (OclIsBufferMode()) {
    created =
        net.paramSize >= sizeof(QenN_Param) && shared.create(net.paramSize) &&
        shared.upload(net.paramBlock() + sizeof(QenN_Param), net.paramSize - sizeof(QenN_Param));
  } else if (net.offersLevel(1) && net.sharedScratch != 0) {
    created = shared.create(net.sharedScratch);
  }
  return created ? Result::kOk : Result::kNoMemory;
}

OclData* createView(OclData* shared, const QenN_Tensor& param, OclExtents extents) {
  const uint32_t offset = OclIsBufferMode()
                              ? param.paramOffset().biased - kOffsetBias - sizeof(QenN_Param)
                              : param.subBufferOffset;
  return OclCreateSubData(shared, static_cast<int32_t>(offset), param.layout, param.dataType,
                          extents);
}

OclData* createOwnObject(const QenN_Tensor& param, OclExtents extents) {
  return isPlanarOnDevice(param.layout)
             ? OclCreateData3D(param.dataType, extents, {kOclQuad, kOclQuad, 1})
             : OclCreateDataByLayout(param.layout, param.dataType, extents);
}

Instance* OclBackendInstance() {
  static Instance instance = {&openClBackend(), QenN_DeviceCode::kOpenCl};
  return &instance;
}

Result OclBackendInit(Instance&) {
  return OclRuntimeAcquire() == 0 ? Result::kOk : Result::kOpenClFailed;
}

void OclBackendRelease(Instance&) { OclRuntimeRelease(); }

Result OclBackendSetupParam(Instance&, QenN_Net& net, Ref<QenN_Tensor> ref) {
  QENN_TRY(createSharedParams(net));
  if (!net.memoryContext) return Result::kOk;

  QenN_Tensor& param = net[ref];
  const std::optional<OclParamGeometry> geometry = oclParamGeometry(param);
  if (!geometry) return Result::kBadArgument;
  const OclParamGeometry& stored = *geometry;
  if (!net.holdsParam(param.paramOffset(),
                      uint64_t(stored.storedElements()) * elementSize(param.dataType))) {
    return Result::kBadArgument;
  }
  OclData* shared = sharedParams(net).get();
  param.data = shared != nullptr ? createView(shared, param, stored.extents)
                                 : createOwnObject(param, stored.extents);
  if (oclDataOf(param) != nullptr && shared != nullptr && OclIsBufferMode()) {
    if (oclTensorPitches(param) == stored.pitches) return Result::kOk;
    // The param is stored with padding that kernels would take for values.
    replaceOclData(param, createOwnObject(param, stored.extents));
  }
  if (oclDataOf(param) == nullptr) return Result::kNoMemory;
  return OclWriteData(stored.block(elementSize(param.dataType)), net.at(param.paramOffset()),
                      stored.pitches, oclDataOf(param), oclTensorPitches(param))
             ? Result::kOk
             : Result::kNoMemory;
}

// The shared objects go with the first call, which need not name a param.
void OclBackendReleaseParam(Instance&, QenN_Net& net, Ref<QenN_Tensor> ref) {
  QenN_ExternalBuffer* external = externalBuffer(net);
  if (external != nullptr && isMirrored(*external)) mirrorOf(*external).destroy();
  sharedParams(net).destroy();
  if (ref) replaceOclData(net[ref], nullptr);
}

Result OclBackendCreateExternal(Instance&, QenN_Net& net, void* /*argument*/) {
  QenN_ExternalBuffer* external = externalBuffer(net);
  if (external == nullptr) return Result::kUnsupported;
  if (!isMirrored(*external)) return Result::kOk;
  BufferCell mirror = mirrorOf(*external);
  return mirror.get() != nullptr || mirror.create(external->byteCount) ? Result::kOk
                                                                       : Result::kNoMemory;
}

Result OclBackendUploadExternal(Instance&, QenN_Net& net) {
  QenN_ExternalBuffer* external = externalBuffer(net);
  if (external == nullptr) return Result::kUnsupported;
  if (!isMirrored(*external)) return Result::kOk;
  const BufferCell mirror = mirrorOf(*external);
  return mirror.get() == nullptr || mirror.upload(external, external->byteCount)
             ? Result::kOk
             : Result::kRunFailed;
}

constexpr QenN_Backend kBackend = {
    .getInstance = OclBackendInstance,
    .init = OclBackendInit,
    .release = OclBackendRelease,
    .setupParam = OclBackendSetupParam,
    .releaseParam = OclBackendReleaseParam,
    .setupExternalBuffer = OclBackendCreateExternal,
    .syncExternalBuffer = OclBackendUploadExternal,
};

}  // namespace

const QenN_Backend& openClBackend() { return kBackend; }

}  // namespace zephyl::nn

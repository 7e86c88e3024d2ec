#include "nn/engine/hvx_net.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "nn/core/io_layers.h"
#include "nn/core/layer.h"
#include "nn/core/options.h"
#include "nn/engine/hvx_external_buffer.h"
#include "nn/engine/hvx_remote.h"
#include "nn/engine/passes.h"
#include "platform/accelerator_libraries.h"

namespace zephyl::nn {
namespace {

// Shared memory for the table, as the DSP maps it.
constexpr int kTableHeap = 25;
constexpr uint32_t kTableFlags = 1;
constexpr uint32_t kRecordBytes = sizeof(QenN_HvxTensorRec);
// Each record once live and once as the copy taken at creation.
constexpr uint32_t kTableBytesPerRecord = 2 * kRecordBytes;

// The largest forward that one remote call carries, by side.
constexpr uint32_t kSmallForward = 4;
constexpr uint32_t kLargeForward = 8;

constexpr uint32_t kFloatType = static_cast<uint32_t>(QenN_DataType::kFloat32);
constexpr uint32_t kByteType = static_cast<uint32_t>(QenN_DataType::kUint8);
// The word that carries a run-time parameter's value.
constexpr uint32_t kValueWordBytes = 8;
constexpr uint32_t kElementSizeMask = 15;
// Layouts whose shapes have a fifth dim.
constexpr uint32_t kVolumeLayout = 18;
constexpr uint32_t kVolumeChannelsLastLayout = 19;

Result fromRemote(int result) { return static_cast<Result>(static_cast<uint32_t>(result)); }

QenN_HvxHandle& handleOf(QenN_Net& net) { return reinterpret_cast<QenN_HvxHandle&>(net); }

QenN_HvxTensorRec* inputRecord(QenN_HvxHandle& handle, uint32_t index) {
  return index < handle.inputs ? &handle.table[index] : nullptr;
}

QenN_HvxTensorRec* outputRecord(QenN_HvxHandle& handle, uint32_t index) {
  return index < handle.outputs ? &handle.table[handle.inputs + index] : nullptr;
}

// Copies values into `fields` until the first that is not positive.
template <class Values>
void copyLeading(int32_t* fields, const Values& values, int count) {
  for (int i = 0; i < count && values[i] >= 1; ++i) fields[i] = values[i];
}

void describe(QenN_HvxTensorRec& record, const CallerBuffer& caller) {
  copyLeading(record.dims, caller.dims, Dims::kCount);
  copyLeading(record.align, caller.alignment, 4);
  record.dataType = static_cast<uint32_t>(caller.dataType);
  record.layout = static_cast<uint32_t>(caller.layout);
}

struct TableFree {
  void operator()(QenN_HvxTensorRec* table) const {
    if (table != nullptr) accel::fastRpc().rpcmem_free(table);
  }
};
using TableBlock = std::unique_ptr<QenN_HvxTensorRec, TableFree>;

// What a DSP net cannot do without: the table's memory, its release, and the remote calls.
bool hasFastRpc() {
  const accel::FastRpcEntryPoints& rpc = accel::fastRpc();
  return rpc.rpcmem_alloc != nullptr && rpc.rpcmem_free != nullptr &&
         rpc.remote_handle64_open != nullptr && rpc.remote_handle64_invoke != nullptr;
}

// Fills the live half from the image's Input and Output layers and copies it onto the second.
void fillTable(QenN_Net& image, QenN_HvxHandle& handle) {
  for (uint32_t i = 0; i < handle.inputs; ++i) {
    const auto& layer = image[QenN_FindInput(&image, i).as<QenN_InputLayer>()];
    QenN_HvxTensorRec& record = handle.table[i];
    describe(record, layer.caller);
    record.scale = layer.scale;
    record.zeroPoint = layer.zeroPoint;
  }
  for (uint32_t j = 0; j < handle.outputs; ++j) {
    auto& layer = image[QenN_FindOutput(&image, j).as<QenN_OutputLayer>()];
    QenN_HvxTensorRec& record = handle.table[handle.inputs + j];
    describe(record, layer.caller);
    if (const QenN_Tensor* read = TensorList(image, layer.base.inputs).find(0)) {
      record.scale = read->scale;
      record.zeroPoint = static_cast<uint32_t>(read->zeroPoint);
    }
  }
  std::copy_n(handle.table, handle.count(), handle.table + handle.count());
}

Result create(const CreateArguments& arguments) {
  if (arguments.workspace != nullptr) return Result::kBadArgument;
  if (!hasFastRpc()) return Result::kNoMemory;
  QenN_Net& image = arguments.net;
  const uint64_t records = uint64_t{image.layers.inputs.count} + image.layers.outputs.count;
  if (records * kTableBytesPerRecord > INT_MAX) return Result::kNoMemory;

  std::unique_ptr<QenN_HvxHandle> handle(new (std::nothrow) QenN_HvxHandle);
  if (handle == nullptr) return Result::kNoMemory;
  handle->head.impl = &QenN_HvxNet();
  handle->inputs = image.layers.inputs.count;
  handle->outputs = image.layers.outputs.count;
  const auto tableBytes = static_cast<uint32_t>(records * kTableBytesPerRecord);
  TableBlock table(static_cast<QenN_HvxTensorRec*>(
      accel::fastRpc().rpcmem_alloc(kTableHeap, kTableFlags, static_cast<int>(tableBytes))));
  if (table == nullptr) return Result::kNoMemory;
  std::memset(static_cast<void*>(table.get()), 0, tableBytes);
  handle->table = table.get();
  handle->created = table.get() + records;
  fillTable(image, *handle);

  uint32_t status = 0;
  const int result =
      hvx::hvxCreate({&image, arguments.arenaSize}, {arguments.params, arguments.paramSize},
                     arguments.workspaceSize, &handle->netId, &status);
  if (result != 0) return fromRemote(result);
  static_cast<void>(table.release());
  *arguments.handle = reinterpret_cast<QenN_Net*>(handle.release());
  return Result::kOk;
}

Result destroy(QenN_Net& net) {
  QenN_HvxHandle* handle = &handleOf(net);
  uint32_t status = 0;
  const int result = hvx::hvxDestroy(handle->netId, &status);
  TableFree{}(handle->table);
  delete handle;
  return fromRemote(result);
}

// Remote method 8: the DSP reads the shapes and writes the output dims back, into the table
// itself. It could rewrite anything there, pointers and types among it, which forward trusts;
// so only the dims are kept of what it wrote.
int exchangeTable(QenN_HvxHandle& handle) {
  const std::vector<QenN_HvxTensorRec> before(handle.table, handle.table + handle.count());
  uint32_t status = 0;
  const int result = hvx::hvxExchangeTable(handle.netId, handle.count(),
                                           {handle.table, handle.count() * kRecordBytes}, &status);
  for (uint32_t k = 0; k < handle.count(); ++k) {
    QenN_HvxTensorRec restored = before[k];
    std::copy_n(handle.table[k].dims, Dims::kCount, restored.dims);
    handle.table[k] = restored;
  }
  return result;
}

// The forward that one remote call carries: each buffer with the length its record gives.
Result runRemote(QenN_HvxHandle& handle) {
  if (handle.inputs > kLargeForward || handle.outputs > kLargeForward) return Result::kUnsupported;
  std::array<hvx::Buffer, kLargeForward> inputs{};
  std::array<hvx::MutableBuffer, kLargeForward> outputs{};
  for (uint32_t k = 0; k < handle.count(); ++k) {
    const QenN_HvxTensorRec& record = handle.table[k];
    const std::optional<uint32_t> length = hvxWireLength(record);
    if (!length) return Result::kBadArgument;  // a call's lengths are 32-bit words
    const hvx::Buffer buffer{reinterpret_cast<const void*>(record.data), *length};
    if (k < handle.inputs) {
      inputs[k] = buffer;
    } else {
      outputs[k - handle.inputs] = buffer;
    }
  }

  const hvx::Buffer table{handle.table, handle.count() * kRecordBytes};
  uint32_t status = 0;
  int result = 0;
  if (handle.inputs == 1 && handle.outputs == 1) {
    result = hvx::hvxForward1(handle.netId, handle.count(), table, inputs[0], outputs[0], &status);
  } else if (handle.inputs <= kSmallForward && handle.outputs <= kSmallForward) {
    result = hvx::hvxForward4(handle.netId, handle.count(), table,
                              std::span(inputs).first<kSmallForward>(),
                              std::span(outputs).first<kSmallForward>(), &status);
  } else {
    result = hvx::hvxForward8(handle.netId, handle.count(), table, inputs, outputs, &status);
  }
  if (result != 0) return fromRemote(result);

  // A float output of an 8-bit net comes back as bytes at the end of each row.
  for (uint32_t j = 0; j < handle.outputs; ++j) {
    const QenN_HvxTensorRec& record = handle.table[handle.inputs + j];
    if (record.dataType != kFloatType) continue;
    if (handle.created[handle.inputs + j].dataType != kByteType) return Result::kUnsupported;
    const int64_t rowElements = QenN_HvxItemElems(record);
    if (record.data == 0 || rowElements <= 0 || record.dims[0] <= 0) continue;
    const auto elements = static_cast<size_t>(record.dims[0] * rowElements);
    hvxWidenBytes(record, std::span(reinterpret_cast<float*>(record.data), elements), rowElements);
  }
  return Result::kOk;
}

Result forward(QenN_Net& net, const QenN_OptionBlock* option) {
  if (asksNotToRun(option)) return Result::kUnsupported;
  QenN_HvxHandle& handle = handleOf(net);
  uint32_t idle = 0;
  if (!handle.busy.compare_exchange_strong(idle, 1)) {
    std::fputs("QenN_RPC_HVX_forward: net is used in another thread\n", stdout);
    return kDspBusy;  // the running forward clears the flag
  }
  const Result result = runRemote(handle);
  handle.busy.store(0);
  return result;
}

// The setters and getters of one side.
template <QenN_HvxTensorRec* (*Record)(QenN_HvxHandle&, uint32_t)>
struct Side {
  static void setData(QenN_Net& net, uint32_t index, void* data) {
    if (QenN_HvxTensorRec* record = Record(handleOf(net), index)) {
      record->data = reinterpret_cast<uintptr_t>(data);
    }
  }

  static void storeDims(QenN_Net& net, uint32_t index, const int32_t* dims) {
    QenN_HvxTensorRec* record = Record(handleOf(net), index);
    if (record == nullptr || dims == nullptr) return;
    const bool volume =
        record->layout == kVolumeLayout || record->layout == kVolumeChannelsLastLayout;
    copyLeading(record->dims, dims, volume ? 5 : 4);
  }

  static void setAlign(QenN_Net& net, uint32_t index, const int32_t* alignments) {
    QenN_HvxTensorRec* record = Record(handleOf(net), index);
    if (record != nullptr && alignments != nullptr) copyLeading(record->align, alignments, 4);
  }

  static void setDataType(QenN_Net& net, uint32_t index, QenN_DataType type) {
    if (QenN_HvxTensorRec* record = Record(handleOf(net), index)) {
      record->dataType = static_cast<uint32_t>(type);
    }
  }

  static void setLayout(QenN_Net& net, uint32_t index, Layout layout) {
    if (QenN_HvxTensorRec* record = Record(handleOf(net), index)) {
      record->layout = static_cast<uint32_t>(layout);
    }
  }

  static float getScale(QenN_Net& net, uint32_t index) {
    const QenN_HvxTensorRec* record = Record(handleOf(net), index);
    return record != nullptr ? record->scale : 1.0F;
  }

  static uint32_t getZeroPoint(QenN_Net& net, uint32_t index) {
    const QenN_HvxTensorRec* record = Record(handleOf(net), index);
    return record != nullptr ? record->zeroPoint : 0;
  }

  static uint32_t shapeOf(const QenN_HvxTensorRec& record, int32_t* dims, uint32_t capacity) {
    const int limited = static_cast<int>(std::min<uint32_t>(capacity, INT_MAX));
    return static_cast<uint32_t>(hvxShapeOf(record, dims, limited));
  }

  static IoSlots slots(Result (*setShape)(QenN_Net&, uint32_t, const int32_t*)) {
    return {setData, nullptr, setShape, setAlign, setDataType, setLayout, getScale, getZeroPoint};
  }
};
using Inputs = Side<inputRecord>;
using Outputs = Side<outputRecord>;

// The DSP learns an input's shape at once, whichever index is named.
Result setInputShape(QenN_Net& net, uint32_t index, const int32_t* dims) {
  Inputs::storeDims(net, index, dims);
  return fromRemote(exchangeTable(handleOf(net)));
}

Result setOutputShape(QenN_Net& net, uint32_t index, const int32_t* dims) {
  Outputs::storeDims(net, index, dims);
  return Result::kOk;
}

uint32_t getInputShape(QenN_Net& net, uint32_t index, int32_t* dims, uint32_t capacity) {
  const QenN_HvxTensorRec* record = inputRecord(handleOf(net), index);
  return record != nullptr ? Inputs::shapeOf(*record, dims, capacity) : 0;
}

// The DSP writes the current output dims into the table first.
uint32_t getOutputShape(QenN_Net& net, uint32_t index, int32_t* dims, uint32_t capacity) {
  QenN_HvxHandle& handle = handleOf(net);
  if (outputRecord(handle, index) == nullptr) return 0;
  if (exchangeTable(handle) != 0) return 0;
  return Outputs::shapeOf(*outputRecord(handle, index), dims, capacity);
}

// The value travels in the low bytes of one 64-bit word; a wider type has no room there.
Result setParamById(QenN_Net& net, uint32_t id, const void* value, QenN_DataType type) {
  const uint32_t size = static_cast<uint32_t>(type) & kElementSizeMask;
  if (size > kValueWordBytes || (value == nullptr && size != 0)) return Result::kBadArgument;
  uint64_t word = 0;
  if (size != 0) std::memcpy(&word, value, size);
  uint32_t status = 0;
  return fromRemote(
      hvx::hvxSetParameter(handleOf(net).netId, id, word, static_cast<uint32_t>(type), &status));
}

// The further argument is the buffer's length in bytes.
Result setExtBuffer(QenN_Net& net, QenN_ExternalBuffer* buffer, void* argument) {
  QenN_HvxHandle& handle = handleOf(net);
  const auto length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
  uint32_t status = 0;
  const int result = hvx::hvxSetExternalBuffer(handle.netId, {buffer, length}, &status);
  if (result == 0) {
    handle.external = buffer;
    handle.externalLength = length;
  }
  return fromRemote(result);
}

Result readExtBuffer(QenN_Net& net, void* buffer, void* /*argument*/) {
  QenN_HvxHandle& handle = handleOf(net);
  if (handle.external == nullptr || handle.externalLength == 0) return Result::kUnsupported;
  uint32_t status = 0;
  const int result = hvx::hvxRefreshExternalBuffer(
      handle.netId, {handle.external, handle.externalLength}, &status);
  if (result != 0) return fromRemote(result);
  return fromRemote(hvxConvertExternalItems(
      std::span(static_cast<const std::byte*>(handle.external), handle.externalLength),
      static_cast<std::byte*>(buffer)));
}

Result setExtMode(QenN_Net& net, uint32_t mode) {
  uint32_t status = 0;
  return fromRemote(hvx::hvxSetExternalMode(handleOf(net).netId, mode, &status));
}

QenN_NetImpl makeFamily() {
  QenN_NetImpl family;
  family.create = create;
  family.forward = forward;
  family.destroy = destroy;
  family.input = Inputs::slots(setInputShape);
  family.output = Outputs::slots(setOutputShape);
  family.reserved = [](QenN_Net&, void*) { return Result::kUnsupported; };
  family.createSelfAlloc = [](const CreateArguments&) { return Result::kUnsupported; };
  // The DSP answers no query about an image.
  family.query = [](const QenN_Net&, uint32_t) { return uint64_t{101}; };
  family.getInputShape = getInputShape;
  family.getOutputShape = getOutputShape;
  family.setParamById = setParamById;
  family.setExtBuffer = setExtBuffer;
  family.readExtBuffer = readExtBuffer;
  family.syncExtBuffer = [](QenN_Net&) { return Result::kUnsupported; };
  family.setExtMode = setExtMode;
  return family;
}

}  // namespace

const QenN_NetImpl& QenN_HvxNet() {
  static const QenN_NetImpl family = makeFamily();
  return family;
}

}  // namespace zephyl::nn

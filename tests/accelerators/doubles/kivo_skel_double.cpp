// The DSP's net skeleton. Scripted, it answers each call with the result and primary output that
// the test gives, and refuses what is not scripted. Serving, it keeps each shipped image as a net
// of this engine on the CPU, with a workspace of the size that was sent, and runs the methods on
// it: bindings and shapes from the table, 8-bit results of float outputs at the end of each row,
// output dims back into the table. It knows a buffer only by what a call sends it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nn/core/io_layers.h"
#include "nn/engine/hvx_remote.h"
#include "nn/engine/hvx_tensor_table.h"
#include "nn/engine/passes.h"
#include "nn/kivo.h"

namespace {

using namespace zephyl::nn;

union RemoteArgument {
  struct {
    void* data;
    size_t length;
  } buffer;
  uint32_t handle;
};

constexpr int kNotServed = 0x4E53;
constexpr size_t kMaxReply = 64;
constexpr int kCpuWorkspaceSlack = 16;  // a CPU net starts its workspace on the next 16

std::atomic<int> calls{0};
std::mutex scriptLock;
int answer = kNotServed;
unsigned char reply[kMaxReply];
size_t replyLength = 0;
std::atomic<bool> serving{false};
// Writes over everything but the dims when the table goes back, as a DSP could.
std::atomic<bool> scribbling{false};

// One held forward: it waits inside the skeleton until the test lets it go.
std::mutex holdLock;
std::condition_variable holdChanged;
bool holdNext = false;
bool holding = false;

struct SkeletonNet {
  std::vector<std::byte> image;
  std::vector<std::byte> params;
  std::vector<std::byte> workspace;
  QenN_Net* net = nullptr;
  uint32_t inputs = 0;
  uint32_t outputs = 0;
  std::vector<QenN_DataType> outputTypes;  // as the image declares them

  SkeletonNet() = default;
  SkeletonNet(const SkeletonNet&) = delete;
  SkeletonNet& operator=(const SkeletonNet&) = delete;
  ~SkeletonNet() {
    if (net != nullptr) static_cast<void>(Kivo_Net_Destroy(net));
  }
};

std::mutex netsLock;
std::map<uint64_t, std::shared_ptr<SkeletonNet>> nets;
uint64_t nextId = 0x100;

std::shared_ptr<SkeletonNet> find(uint64_t id) {
  const std::lock_guard guard(netsLock);
  const auto found = nets.find(id);
  return found != nets.end() ? found->second : nullptr;
}

template <class Record>
Record argumentAs(const RemoteArgument& argument) {
  Record record{};
  if (argument.buffer.data != nullptr && argument.buffer.length >= sizeof record) {
    std::memcpy(&record, argument.buffer.data, sizeof record);
  }
  return record;
}

template <class Record>
void reply_(RemoteArgument& argument, const Record& record) {
  if (argument.buffer.data != nullptr && argument.buffer.length >= sizeof record) {
    std::memcpy(argument.buffer.data, &record, sizeof record);
  }
}

int create(RemoteArgument* args) {
  const auto sizes = argumentAs<hvx::CreateArgs>(args[0]);
  if (args[1].buffer.length < sizes.imageLength || args[2].buffer.length < sizes.paramLength ||
      sizes.imageLength < Kivo_Net_GetHeaderSize()) {
    return static_cast<int>(Result::kBadArgument);
  }
  auto made = std::make_shared<SkeletonNet>();
  const auto* image = static_cast<const std::byte*>(args[1].buffer.data);
  const auto* params = static_cast<const std::byte*>(args[2].buffer.data);
  made->image.assign(image, image + sizes.imageLength);
  made->params.assign(params, params + sizes.paramLength);
  // Here the net runs on the CPU.
  const QenN_DeviceCode cpu = QenN_DeviceCode::kCpu;
  std::memcpy(made->image.data() + offsetof(QenN_Net, device), &cpu, sizeof cpu);
  made->workspace.resize(size_t{sizes.workspaceSize} + kCpuWorkspaceSlack);
  const Result result = Kivo_Net_Create(
      &made->net, made->image.data(), sizes.imageLength, made->params.data(), sizes.paramLength,
      made->workspace.data(), static_cast<uint32_t>(made->workspace.size()), nullptr);
  if (result != Result::kOk) {
    made->net = nullptr;
    return static_cast<int>(result);
  }
  const auto& header = *reinterpret_cast<const QenN_Net*>(made->image.data());
  made->inputs = header.layers.inputs.count;
  made->outputs = header.layers.outputs.count;
  for (uint32_t j = 0; j < made->outputs; ++j) {
    const auto& layer = (*made->net)[QenN_FindOutput(made->net, j).as<QenN_OutputLayer>()];
    made->outputTypes.push_back(layer.caller.dataType);
  }

  hvx::CreateResult created{};
  {
    const std::lock_guard guard(netsLock);
    created.netId = nextId++;
    nets[created.netId] = std::move(made);
  }
  reply_(args[3], created);
  return 0;
}

const QenN_HvxTensorRec* tableOf(const RemoteArgument& argument, uint32_t count) {
  if (argument.buffer.data == nullptr || argument.buffer.length < count * sizeof(QenN_HvxTensorRec))
    return nullptr;
  return static_cast<const QenN_HvxTensorRec*>(argument.buffer.data);
}

void applyShape(SkeletonNet& net, uint32_t i, const QenN_HvxTensorRec& record) {
  static_cast<void>(Kivo_Net_SetInputShape(net.net, i, record.dims));
}

// Runs the net on buffers as the call carries them. A float output of a net whose output is
// 8-bit gets the bytes in the last quarter of each row of floats, as the DSP leaves them.
int forward(RemoteArgument* args, uint32_t slots) {
  const auto netId = argumentAs<uint64_t>(args[0]);
  uint32_t count = 0;
  if (args[0].buffer.length >= 12)
    std::memcpy(&count, static_cast<char*>(args[0].buffer.data) + 8, 4);
  const std::shared_ptr<SkeletonNet> net = find(netId);
  if (net == nullptr) return kNotServed;
  const QenN_HvxTensorRec* table = tableOf(args[1], count);
  if (table == nullptr || count != net->inputs + net->outputs || net->inputs > slots ||
      net->outputs > slots) {
    return static_cast<int>(Result::kBadArgument);
  }
  {
    std::unique_lock lock(holdLock);
    if (holdNext) {
      holdNext = false;
      holding = true;
      holdChanged.notify_all();
      holdChanged.wait(lock, [] { return !holding; });
    }
  }

  RemoteArgument* inputs = args + 2;
  RemoteArgument* outputs = args + 3 + slots;  // behind the status word
  for (uint32_t i = 0; i < net->inputs; ++i) {
    const QenN_HvxTensorRec& record = table[i];
    const auto wanted = hvxWireLength(record);
    if (!wanted || inputs[i].buffer.length < *wanted) return static_cast<int>(Result::kBadArgument);
    applyShape(*net, i, record);
    Kivo_Net_SetInputDataType(net->net, i, static_cast<QenN_DataType>(record.dataType));
    Kivo_Net_SetInputLayout(net->net, i, static_cast<Layout>(record.layout));
    Kivo_Net_SetInputData(net->net, i, inputs[i].buffer.data);
  }
  std::vector<std::vector<unsigned char>> narrowed(net->outputs);
  for (uint32_t j = 0; j < net->outputs; ++j) {
    const QenN_HvxTensorRec& record = table[net->inputs + j];
    const auto wanted = hvxWireLength(record);
    if (!wanted || outputs[j].buffer.length < *wanted)
      return static_cast<int>(Result::kBadArgument);
    Kivo_Net_SetOutputLayout(net->net, j, static_cast<Layout>(record.layout));
    const bool widened = record.dataType == static_cast<uint32_t>(QenN_DataType::kFloat32) &&
                         net->outputTypes[j] == QenN_DataType::kUint8;
    if (widened) {
      narrowed[j].resize(*wanted / sizeof(float));
      Kivo_Net_SetOutputDataType(net->net, j, QenN_DataType::kUint8);
      Kivo_Net_SetOutputData(net->net, j, narrowed[j].data());
    } else {
      Kivo_Net_SetOutputDataType(net->net, j, static_cast<QenN_DataType>(record.dataType));
      Kivo_Net_SetOutputData(net->net, j, outputs[j].buffer.data);
    }
  }
  const int result = static_cast<int>(Kivo_Net_Forward(net->net, nullptr));
  for (uint32_t j = 0; j < net->outputs && result == 0; ++j) {
    if (narrowed[j].empty()) continue;
    const int64_t rowElements = QenN_HvxItemElems(table[net->inputs + j]);
    auto* rows = static_cast<unsigned char*>(outputs[j].buffer.data);
    for (size_t row = 0; row * rowElements < narrowed[j].size(); ++row) {
      std::memcpy(rows + (4 * row + 3) * rowElements, narrowed[j].data() + row * rowElements,
                  static_cast<size_t>(rowElements));
    }
  }
  return result;
}

int destroy(RemoteArgument* args) {
  const auto netId = argumentAs<uint64_t>(args[0]);
  std::shared_ptr<SkeletonNet> gone;
  {
    const std::lock_guard guard(netsLock);
    const auto found = nets.find(netId);
    if (found == nets.end()) return kNotServed;
    gone = std::move(found->second);
    nets.erase(found);
  }
  return 0;
}

// Shapes in, the outputs' dims back.
int exchangeTable(RemoteArgument* args) {
  const auto call = argumentAs<hvx::CountArgs>(args[0]);
  const std::shared_ptr<SkeletonNet> net = find(call.netId);
  if (net == nullptr) return kNotServed;
  const QenN_HvxTensorRec* in = tableOf(args[1], call.first);
  if (in == nullptr || call.first != net->inputs + net->outputs ||
      args[3].buffer.length < args[1].buffer.length) {
    return static_cast<int>(Result::kBadArgument);
  }
  auto* out = static_cast<QenN_HvxTensorRec*>(args[3].buffer.data);  // behind the status word
  std::memcpy(out, in, call.first * sizeof *in);
  for (uint32_t i = 0; i < net->inputs; ++i) applyShape(*net, i, in[i]);
  for (uint32_t j = 0; j < net->outputs; ++j) {
    int32_t dims[6] = {};
    const uint32_t n = Kivo_Net_GetOutputShape(net->net, j, dims, 6);
    for (uint32_t k = 0; k < 5; ++k) out[net->inputs + j].dims[k] = k < n ? dims[k] : 1;
  }
  for (uint32_t k = 0; scribbling && k < call.first; ++k) {
    QenN_HvxTensorRec scribbled;
    std::memset(static_cast<void*>(&scribbled), 0x5A, sizeof scribbled);
    std::copy_n(out[k].dims, 5, scribbled.dims);
    out[k] = scribbled;
  }
  return 0;
}

int setParameter(RemoteArgument* args) {
  const auto call = argumentAs<hvx::ParameterArgs>(args[0]);
  const std::shared_ptr<SkeletonNet> net = find(call.netId);
  if (net == nullptr) return kNotServed;
  return static_cast<int>(Kivo_Net_SetParamById(net->net, call.id, &call.value,
                                                static_cast<QenN_DataType>(call.dataType)));
}

int serve(uint32_t method, RemoteArgument* args) {
  switch (method) {
    case 3:
      return create(args);
    case 4:
      return forward(args, 1);
    case 5:
      return forward(args, 4);
    case 6:
      return forward(args, 8);
    case 7:
      return destroy(args);
    case 8:
      return exchangeTable(args);
    case 12:
      return setParameter(args);
    default:  // a CPU net has no external buffer or mode
      return static_cast<int>(Result::kUnsupported);
  }
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void skel_answer(int result, const void* bytes, size_t length) {
  const std::lock_guard guard(scriptLock);
  answer = result;
  replyLength = length < kMaxReply ? length : kMaxReply;
  if (bytes != nullptr) std::memcpy(reply, bytes, replyLength);
}

// Nonzero: serve nets from now on; 0: answer as scripted.
[[gnu::visibility("default")]] void skel_serve(int on) { serving = on != 0; }

[[gnu::visibility("default")]] void skel_scribble(int on) { scribbling = on != 0; }

[[gnu::visibility("default")]] int skel_calls() { return calls.load(); }

// Nets that the skeleton holds.
[[gnu::visibility("default")]] int skel_live() {
  const std::lock_guard guard(netsLock);
  return static_cast<int>(nets.size());
}

// The next forward waits inside the skeleton until released; waiting tells when it does.
[[gnu::visibility("default")]] void skel_hold_next() {
  const std::lock_guard guard(holdLock);
  holdNext = true;
}
[[gnu::visibility("default")]] void skel_wait_held() {
  std::unique_lock lock(holdLock);
  holdChanged.wait(lock, [] { return holding; });
}
[[gnu::visibility("default")]] void skel_release() {
  const std::lock_guard guard(holdLock);
  holding = false;
  holdChanged.notify_all();
}

[[gnu::visibility("default")]] int kivo_1_2_skel_handle_invoke(uint64_t /*handle*/,
                                                               uint32_t scalars,
                                                               RemoteArgument* args) {
  calls.fetch_add(1);
  if (serving) return serve(scalars >> 24, args);
  const unsigned inputs = scalars >> 16 & 0xFF;
  const unsigned outputs = scalars >> 8 & 0xFF;
  const std::lock_guard guard(scriptLock);
  if (answer == 0 && outputs > 0) {
    RemoteArgument* primary = &args[inputs];
    const size_t length =
        replyLength < primary->buffer.length ? replyLength : primary->buffer.length;
    if (primary->buffer.data != nullptr) std::memcpy(primary->buffer.data, reply, length);
  }
  return answer;
}
}

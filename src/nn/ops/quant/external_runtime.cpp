#include "nn/ops/quant/external_runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nn/core/options.h"
#include "nn/core/tensor_view.h"
#include "nn/ops/quant/external_blob.h"
#include "nn/ops/quant/session_runtime.h"

namespace zephyl::nn {
namespace {

constexpr Result kNotReady{11};
constexpr Result kNoRun{3};  // the runtime offers no run
constexpr size_t kStateBytes = sizeof(ExternalRuntimeState);

// The wrapper's descriptors are 40 bytes with the pointer on an 8-byte boundary.
struct alignas(8) WireDescriptor {
  uint32_t shape[3];
  uint32_t elementSize;
  uint32_t byteLength;
  uint32_t padding;
  void* data;
  uint32_t reserved;
  uint32_t padding2;
};
static_assert(sizeof(WireDescriptor) == 40 && offsetof(WireDescriptor, data) == 24);

using HtpCreate = int (*)(void** model, int flags, const void* data, uint32_t length, int last);
using HtpRun = int (*)(void* model, const WireDescriptor* inputs, uint32_t inputCount,
                       const WireDescriptor* outputs, uint32_t outputCount, int job, int last);
using HtpRelease = int (*)(void** model, int last);

// Two variants of each call: the mode chooses.
constexpr const char* kHtpCreate[2] = {"FCA7D7AE9A9547DB9481CE8A63B0C947",
                                       "CCB5B844294943439300B23462F609A1"};
constexpr const char* kHtpRun[2] = {"A81F7153CE67464D93C097225CA5BC2A",
                                    "FE167F1E55804B3CA4E59B5B26975B99"};
constexpr const char* kHtpRelease[2] = {"DDB3F089C87943F6931B4FA4591714DD",
                                        "AEECEF31B86E4DE2B85D675D1CA246CC"};

struct Library {
  void* handle = nullptr;
  explicit Library(const char* name)
      : handle(name ? dlopen(name, RTLD_NOW | RTLD_GLOBAL) : nullptr) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  template <class Function>
  Function find(const char* name) const {
    return reinterpret_cast<Function>(dlsym(handle, name));
  }
};

// What a runtime keeps between the net's create and its release.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Result process(const LayerView& op, const BlobView& blob) = 0;
};

// A runtime's engine, or null with the reason: kOk when the runtime is missing or will not start
// (that shows at forward), kNoMemory when the engine or what it keeps could not be allocated.
template <class Kind>
struct Opened {
  std::unique_ptr<Kind> engine;
  Result result = Result::kOk;
};

// Starts a loaded runtime; what the start allocates (names, the session's texts) may fail too.
template <class Kind>
Opened<Kind> startEngine(std::unique_ptr<Kind> engine, const BlobView& blob,
                         const RuntimeOptions& options) {
  try {
    if (engine->start(blob, options)) return {std::move(engine), Result::kOk};
    return {};
  } catch (const std::bad_alloc&) {
    return {nullptr, Result::kNoMemory};
  }
}

// What a runtime is told of one tensor: the blob's three shape words after the batch, the
// element size of the tensor's type, and a length that must fit the tensor.
struct TensorFacts {
  uint32_t shape[3];
  uint32_t elementSize;
  uint32_t byteLength;
  void* data;
};

// Calls visit(index, facts) for the inputs, then the outputs. The blob's counts must be the
// layer's.
template <class Visit>
Result forEachTensor(const LayerView& op, const BlobView& blob, Visit visit) {
  const uint32_t inputs = blob.header.inputCount;
  const uint32_t outputs = blob.header.outputCount;
  if (inputs != static_cast<uint32_t>(op.inputs.size()) ||
      outputs != static_cast<uint32_t>(op.outputs.size())) {
    return QENN_FAIL(Result::kBadArgument, "the sub-net's counts differ from the layer's");
  }
  for (uint32_t i = 0; i < inputs + outputs; ++i) {
    const QenN_Tensor& tensor =
        i < inputs ? op.input(static_cast<int>(i)) : op.output(static_cast<int>(i - inputs));
    const QenN_ExtTensorEntry entry = blob.entry(i);
    const auto elementBytes = static_cast<uint32_t>(elementSize(tensor.dataType));
    const uint64_t bytes = uint64_t{static_cast<uint32_t>(tensor.dims.n)} * elementBytes *
                           entry.shape[1] * entry.shape[2] * entry.shape[3];
    if (bytes > cpuByteSize(tensor) || bytes > UINT32_MAX) {
      return QENN_FAIL(Result::kBadArgument, "the sub-net's tensor does not fit the layer's");
    }
    visit(i, TensorFacts{{entry.shape[1], entry.shape[2], entry.shape[3]},
                         elementBytes,
                         static_cast<uint32_t>(bytes),
                         tensor.data.get()});
  }
  return Result::kOk;
}

class HtpEngine final : public Engine {
 public:
  static Opened<HtpEngine> open(const BlobView& blob, uint32_t mode) {
    auto engine = std::unique_ptr<HtpEngine>(new (std::nothrow) HtpEngine());
    if (!engine) return {nullptr, Result::kNoMemory};
    if (engine->library_.handle == nullptr) {
      QENN_ERROR("dlopen libquendra_qnnhtp.so failed.");
      return {};
    }
    QENN_ERROR("dlopen libquendra_qnnhtp.so successfully.");
    const int variant = mode == 1 ? 1 : 0;
    const auto create = engine->library_.find<HtpCreate>(kHtpCreate[variant]);
    engine->run_ = engine->library_.find<HtpRun>(kHtpRun[variant]);
    engine->release_ = engine->library_.find<HtpRelease>(kHtpRelease[variant]);
    // Both variants of the create and of the release must be there; without a release a model
    // would outlive the net. A missing run shows at each forward.
    engine->runsBoth_ = engine->library_.find<HtpRun>(kHtpRun[1 - variant]) != nullptr;
    if (engine->library_.find<HtpCreate>(kHtpCreate[1 - variant]) == nullptr || create == nullptr ||
        engine->library_.find<HtpRelease>(kHtpRelease[1 - variant]) == nullptr ||
        engine->release_ == nullptr) {
      return {};
    }
    const int result =
        create(&engine->model_, 0, blob.model.data(), static_cast<uint32_t>(blob.model.size()), 1);
    QENN_ERROR("QNN init return: %d\n", result);
    if (result != 0) engine->model_ = nullptr;
    return {std::move(engine), Result::kOk};
  }

  HtpEngine(const HtpEngine&) = delete;
  HtpEngine& operator=(const HtpEngine&) = delete;
  ~HtpEngine() override {
    if (model_ != nullptr) release_(&model_, 1);
  }

  Result process(const LayerView& op, const BlobView& blob) override {
    if (model_ == nullptr) return kNotReady;
    if (run_ == nullptr || !runsBoth_) return QENN_FAIL(kNoRun, "Qen_QNN_Process ret: %d\n", 3);
    const uint32_t inputs = blob.header.inputCount;
    std::vector<WireDescriptor> descriptors(inputs + blob.header.outputCount);
    QENN_TRY(forEachTensor(op, blob, [&](uint32_t i, const TensorFacts& facts) {
      descriptors[i] = {{facts.shape[0], facts.shape[1], facts.shape[2]},
                        facts.elementSize,
                        facts.byteLength,
                        0,
                        facts.data,
                        0,
                        0};
    }));
    const int result = run_(model_, descriptors.data(), inputs, descriptors.data() + inputs,
                            blob.header.outputCount, 0, 1);
    QENN_ERROR("Qen_QNN_Process ret: %d\n", result);
    return result == 0 ? Result::kOk : static_cast<Result>(result);
  }

 private:
  HtpEngine() : library_(externalRuntimeNames().htp) {}

  Library library_;
  void* model_ = nullptr;
  HtpRun run_ = nullptr;
  bool runsBoth_ = false;
  HtpRelease release_ = nullptr;
};

// The wrapped runtime's descriptor, its model record and its settings, as we declare them.
struct WrappedDescriptor {
  uint32_t shape[3];
  uint32_t byteLength;
  Unaligned<void*> data;
  uint32_t elementSize;
  uint32_t zero;
};
static_assert(sizeof(WrappedDescriptor) == 32 && offsetof(WrappedDescriptor, data) == 16);

struct NameList {
  const char* const* names;
  uint32_t count;
};
struct ModelRecord {
  const void* data;
  uint32_t length;
  const char* name;
};
struct WrappedSettings {
  uint32_t level;
  uint32_t runtimeCode;
  uint32_t inputType;
};

using WrappedCreate = int (*)(void** handle, NameList inputs, NameList outputs, ModelRecord model,
                              WrappedSettings settings, int last);
using WrappedConfigure = int (*)(void* model, int a, int b, uint32_t inputs, int c,
                                 uint32_t outputs);
using WrappedRun = int (*)(void* model, const WrappedDescriptor* inputs, uint32_t inputCount,
                           const WrappedDescriptor* outputs, uint32_t outputCount, int last);
using WrappedRelease = int (*)(void* model);

constexpr uint32_t kConfiguringMode = 2;
constexpr const char* kWrappedOpened[3] = {"dlopen libquendra_snpe_qc", "dlopen libquendra_snpe.so",
                                           "dlopen libquendra_qcsnpe"};

class WrappedEngine final : public Engine {
 public:
  static Opened<WrappedEngine> open(const BlobView& blob, const RuntimeOptions& options) {
    const auto& names = externalRuntimeNames().wrappedRuntime;
    for (size_t k = 0; k < names.size(); ++k) {
      auto engine = std::unique_ptr<WrappedEngine>(new (std::nothrow) WrappedEngine(names[k]));
      if (!engine) return {nullptr, Result::kNoMemory};
      if (engine->library_.handle == nullptr) continue;
      QENN_ERROR("%s", kWrappedOpened[k]);
      return startEngine(std::move(engine), blob, options);
    }
    return {};
  }

  WrappedEngine(const WrappedEngine&) = delete;
  WrappedEngine& operator=(const WrappedEngine&) = delete;
  ~WrappedEngine() override {
    if (model_ != nullptr) release_(model_);
  }

  Result process(const LayerView& op, const BlobView& blob) override {
    if (model_ == nullptr) return kNotReady;
    if (run_ == nullptr) return QENN_FAIL(kNoRun, "Qen_SNPE_Process ret: %d\n", 3);
    const uint32_t inputs = blob.header.inputCount;
    std::vector<WrappedDescriptor> descriptors(inputs + blob.header.outputCount);
    QENN_TRY(forEachTensor(op, blob, [&](uint32_t i, const TensorFacts& facts) {
      descriptors[i] = {{facts.shape[0], facts.shape[1], facts.shape[2]},
                        facts.byteLength,
                        facts.data,
                        facts.elementSize,
                        0};
    }));
    const int result = run_(model_, descriptors.data(), inputs, descriptors.data() + inputs,
                            blob.header.outputCount, 0);
    QENN_ERROR("Qen_SNPE_Process ret: %d\n", result);
    return result == 0 ? Result::kOk : static_cast<Result>(result);
  }

 private:
  friend Opened<WrappedEngine> startEngine<>(std::unique_ptr<WrappedEngine>, const BlobView&,
                                             const RuntimeOptions&);
  explicit WrappedEngine(const char* name) : library_(name) {}

  // A runtime that cannot release or, in the configuring mode, configure its model counts as
  // missing: a model would outlive the net, or run unconfigured.
  bool start(const BlobView& blob, const RuntimeOptions& options) {
    const auto create = library_.find<WrappedCreate>("B0A6DEA70A4643869CAEB6391855B1EF");
    const auto configure = library_.find<WrappedConfigure>("C4A6A7FBA098420BA461065FEDF43E63");
    run_ = library_.find<WrappedRun>("D6A495F404A04EDB906A9243F4D49879");
    release_ = library_.find<WrappedRelease>("EB1B1FF2CCA143E2A31C241083230A18");
    const bool configuring = options.present && options.mode == kConfiguringMode;
    if (create == nullptr || release_ == nullptr || (configuring && configure == nullptr)) {
      return false;
    }
    const uint32_t inputs = blob.header.inputCount;
    const uint32_t count = inputs + blob.header.outputCount;
    for (uint32_t i = 0; i < count; ++i) names_.push_back(blob.entry(i).name);
    pointers_.reserve(count);
    for (const std::string& name : names_) pointers_.push_back(name.c_str());
    const ModelRecord record{blob.model.data(), static_cast<uint32_t>(blob.model.size()),
                             blob.header.modelName};
    const WrappedSettings settings{blob.level(), snpeRuntimeCode(options),
                                   count > 0 ? blob.entry(0).type : 0};
    const NameList inputNames{pointers_.data(), inputs};
    const NameList outputNames{pointers_.data() + inputs, count - inputs};
    const int result = create(&model_, inputNames, outputNames, record, settings, 1);
    if (result != 0) {
      model_ = nullptr;
    } else if (configuring) {
      configure(model_, 1, 0, inputs, 0, count - inputs);
    }
    QENN_ERROR("SNPE init return: %d\n", result);
    return true;
  }

  Library library_;
  std::vector<std::string> names_;
  std::vector<const char*> pointers_;
  void* model_ = nullptr;
  WrappedRun run_ = nullptr;
  WrappedRelease release_ = nullptr;
};

using CreateSession = void* (*)();
using DestroySession = void (*)(void* session);

// Calls the operation at `position` of the session's table, the session first.
template <class Answer, class... Arguments>
Answer callSession(void* session, int position, Arguments... arguments) {
  void* const* table = *static_cast<void* const* const*>(session);
  return reinterpret_cast<Answer (*)(void*, Arguments...)>(table[position])(session, arguments...);
}

constexpr const char* kSnapOpened[3] = {"dlopen libsnap_vndk",
                                        "dlopen libsnap_aidl.snap.samsung.so",
                                        "dlopen libsnap_hidl.snap.samsung"};

class SnapEngine final : public Engine {
 public:
  static Opened<SnapEngine> open(const BlobView& blob, const RuntimeOptions& options) {
    const auto& names = externalRuntimeNames().sessionRuntime;
    for (size_t k = 0; k < names.size(); ++k) {
      auto engine = std::unique_ptr<SnapEngine>(new (std::nothrow) SnapEngine(names[k]));
      if (!engine) return {nullptr, Result::kNoMemory};
      if (engine->library_.handle == nullptr) continue;
      QENN_ERROR("%s", kSnapOpened[k]);
      return startEngine(std::move(engine), blob, options);
    }
    return {};
  }

  SnapEngine(const SnapEngine&) = delete;
  SnapEngine& operator=(const SnapEngine&) = delete;
  ~SnapEngine() override {
    if (session_ != nullptr) {
      if (opened_) callSession<void>(session_, kSnapClose);
      destroy_(session_);
      QENN_ERROR("DestroySnapSession called.");
    }
  }

  Result process(const LayerView& op, const BlobView& blob) override {
    const uint32_t inputs = blob.header.inputCount;
    const uint32_t outputs = blob.header.outputCount;
    if (inputs != static_cast<uint32_t>(op.inputs.size()) ||
        outputs != static_cast<uint32_t>(op.outputs.size())) {
      return QENN_FAIL(Result::kBadArgument, "the sub-net's counts differ from the layer's");
    }
    std::vector<SnapInputBuffer> buffers(inputs);
    for (uint32_t i = 0; i < inputs; ++i) {
      const QenN_Tensor& tensor = op.input(static_cast<int>(i));
      const QenN_ExtTensorEntry entry = blob.entry(i);
      // The runtime reads what the four shape words cover.
      const uint64_t bytes = static_cast<uint64_t>(elementSize(tensor.dataType)) * entry.shape[0] *
                             entry.shape[1] * entry.shape[2] * entry.shape[3];
      if (bytes > cpuByteSize(tensor)) {
        return QENN_FAIL(Result::kBadArgument, "the sub-net's input does not fit the layer's");
      }
      buffers[i] = {{entry.shape[0], entry.shape[1], entry.shape[2], entry.shape[3]},
                    tensor.data.get()};
      QENN_ERROR("input_buffer[%d]: shape: %d,%d,%d,%d, pvdImgData: %p\n", static_cast<int>(i),
                 entry.shape[0], entry.shape[1], entry.shape[2], entry.shape[3], buffers[i].data);
    }
    const SnapInputList list{buffers.data(), inputs};
    SnapOutputList answer{};
    const int result = callSession<int>(session_, kSnapExecute, &list, &answer);
    if (result != 0) {
      QENN_ERROR("Qen_SNAP_Process fail");
      return static_cast<Result>(result);
    }
    if (answer.count == 0 || answer.buffers == nullptr) {
      QENN_ERROR("outputs is empty");
      return Result{7};
    }
    for (uint32_t j = 0; j < outputs; ++j) {
      const QenN_ExtTensorEntry entry = blob.entry(inputs + j);
      QENN_ERROR("output[%d].Batch: %d ImgHgt:%d ImgWth:%d ImgChnl:%d \n", static_cast<int>(j),
                 entry.shape[0], entry.shape[1], entry.shape[2], entry.shape[3]);
      if (answer.count < j + 1) {
        QENN_ERROR("outputs.size() is smaller than need!");
        return Result::kBadArgument;
      }
      const SnapOutputBuffer& out = answer.buffers[j];
      if (out.data == nullptr) {
        QENN_ERROR("outputs[i].data is nullptr");
        return kNotReady;
      }
      QENN_ERROR("snap memory outputs[%d].data: %p \n", static_cast<int>(j), out.data);
      QENN_ERROR("outputs[%d] shape: %d====\n", static_cast<int>(j),
                 static_cast<int>(out.dimCount));
      // The session's dims say how much it wrote; the layer's tensor must hold it.
      const QenN_Tensor& tensor = op.output(static_cast<int>(j));
      auto bytes = static_cast<uint64_t>(elementSize(tensor.dataType));
      for (uint32_t d = 0; d < std::min(out.dimCount, 8U); ++d) {
        QENN_ERROR("%d\n", out.dims[d]);
        bytes *= static_cast<uint64_t>(std::max(out.dims[d], 1));
        if (bytes > cpuByteSize(tensor)) break;
      }
      if (bytes > cpuByteSize(tensor)) {
        return QENN_FAIL(Result::kBadArgument, "the session's output does not fit the layer's");
      }
      std::memcpy(tensor.data.get(), out.data, static_cast<size_t>(bytes));
    }
    QENN_ERROR("Qen_SNAP_Process end");
    return Result::kOk;
  }

 private:
  friend Opened<SnapEngine> startEngine<>(std::unique_ptr<SnapEngine>, const BlobView&,
                                          const RuntimeOptions&);
  explicit SnapEngine(const char* name) : library_(name) {}

  // False when the runtime cannot make or end a session, or does not open one: the layer is then
  // not ready, and whatever was made is ended here.
  bool start(const BlobView& blob, const RuntimeOptions& options) {
    const auto create = library_.find<CreateSession>("CreateSnapSession");
    destroy_ = library_.find<DestroySession>("DestroySnapSession");
    if (create == nullptr || destroy_ == nullptr) {
      QENN_ERROR("snap so CreateSnapSession dlsym failed, pls confirm...");
      return false;
    }
    const uint32_t inputs = blob.header.inputCount;
    const uint32_t count = inputs + blob.header.outputCount;
    for (uint32_t i = 0; i < count; ++i) names_.push_back(blob.entry(i).name);
    for (const std::string& name : names_) pointers_.push_back(name.c_str());
    for (uint32_t i = 0; i < count; ++i) {
      QENN_ERROR(i < inputs ? "in_tensor_Name[%d]: %s\n" : "out_tensor_Name[%d]: %s\n",
                 static_cast<int>(i < inputs ? i : i - inputs), pointers_[i]);
    }
    session_ = create();
    if (session_ == nullptr) {
      QENN_ERROR("Qen_SNAP_Init failed");
      return false;
    }
    const std::array<uint32_t, 2> pair = snapComputePair(blob.level());
    sessionName_.assign(blob.header.sessionName,
                        strnlen(blob.header.sessionName, sizeof blob.header.sessionName));
    const SnapModelDescription description{.compute = {pair[0], pair[1]},
                                           .affinity = "HS_AFFINITY_MID",
                                           .inputNames = pointers_.data(),
                                           .inputCount = inputs,
                                           .outputCount = count - inputs,
                                           .outputNames = pointers_.data() + inputs,
                                           .model = blob.model.data(),
                                           .modelLength = static_cast<uint32_t>(blob.model.size()),
                                           .executionMode = snapExecutionMode(options),
                                           .name = sessionName_.c_str()};
    QENN_ERROR("model size: %d, pEngine: %p\n", static_cast<int>(description.modelLength),
               static_cast<const void*>(this));
    if (callSession<int>(session_, kSnapOpen, &description) != 0) {
      QENN_ERROR("Qen_SNAP_Init failed");
      return false;
    }
    opened_ = true;
    QENN_ERROR("Qen_SNAP_Init end");
    return true;
  }

  Library library_;
  std::vector<std::string> names_;
  std::vector<const char*> pointers_;
  std::string sessionName_;
  void* session_ = nullptr;
  bool opened_ = false;
  DestroySession destroy_ = nullptr;
};

// Each keeps its engine in the state, or null; the result is kNoMemory when it could not be made.
template <class Kind>
Result keep(ExternalRuntimeState& state, Opened<Kind> opened) {
  state.engine = opened.engine.release();
  return opened.result;
}

Result Qen_SNAP_Init(ExternalRuntimeState& state, const BlobView& blob,
                     const RuntimeOptions& options) {
  return keep(state, SnapEngine::open(blob, options));
}

Result Qen_SNPE_Init(ExternalRuntimeState& state, const BlobView& blob,
                     const RuntimeOptions& options) {
  return keep(state, WrappedEngine::open(blob, options));
}

Result Qen_QNN_Init(ExternalRuntimeState& state, const BlobView& blob,
                    const RuntimeOptions& options) {
  return keep(state, HtpEngine::open(blob, options.present ? options.mode : 0));
}

// Every runtime runs and releases its engine alike.
Result runEngine(const ExternalRuntimeState& state, const LayerView& op, const BlobView& blob) {
  auto* engine = static_cast<Engine*>(state.engine.get());
  return engine != nullptr ? engine->process(op, blob) : kNotReady;
}

Result Qen_SNAP_Process(const ExternalRuntimeState& state, const LayerView& op,
                        const BlobView& blob) {
  return runEngine(state, op, blob);
}
Result Qen_SNPE_Process(const ExternalRuntimeState& state, const LayerView& op,
                        const BlobView& blob) {
  return runEngine(state, op, blob);
}
Result Qen_QNN_Process(const ExternalRuntimeState& state, const LayerView& op,
                       const BlobView& blob) {
  return runEngine(state, op, blob);
}

void releaseEngine(ExternalRuntimeState& state) {
  delete static_cast<Engine*>(state.engine.get());
  state = {};
}

void Qen_SNAP_Uninit(ExternalRuntimeState& state) {
  QENN_ERROR("Qen_SNAP_Uninit start");
  releaseEngine(state);  // closes and ends the session, then unloads the runtime
  QENN_ERROR("Qen_SNAP_dlclose end");
  QENN_ERROR("Qen_SNAP_Uninit end");
}
void Qen_SNPE_Uninit(ExternalRuntimeState& state) {
  QENN_ERROR("Qen_SNPE_Uninit start");
  releaseEngine(state);
  QENN_ERROR("Qen_SNPE_dlclose end");
  QENN_ERROR("Qen_SNPE_Uninit end");
}
void Qen_QNN_Uninit(ExternalRuntimeState& state) {
  QENN_ERROR("Qen_QNN_Uninit start");
  releaseEngine(state);
  QENN_ERROR("Qen_QNN_dlclose end");
  QENN_ERROR("Qen_QNN_Uninit end");
}

struct Runtime {
  RuntimeType type;
  Result (*init)(ExternalRuntimeState&, const BlobView&, const RuntimeOptions&);
  Result (*process)(const ExternalRuntimeState&, const LayerView&, const BlobView&);
  void (*uninit)(ExternalRuntimeState&);
};

constexpr Runtime kRuntimes[] = {
    {RuntimeType::kSessionRuntime, Qen_SNAP_Init, Qen_SNAP_Process, Qen_SNAP_Uninit},
    {RuntimeType::kWrappedRuntime, Qen_SNPE_Init, Qen_SNPE_Process, Qen_SNPE_Uninit},
    {RuntimeType::kHtp, Qen_QNN_Init, Qen_QNN_Process, Qen_QNN_Uninit},
};

const Runtime* runtimeOf(uint32_t type) {
  for (const Runtime& runtime : kRuntimes) {
    if (static_cast<uint32_t>(runtime.type) == type) return &runtime;
  }
  return nullptr;
}

// The state lives in scratch from init to uninit; init refuses a block on the layer's tensors.
Result takeState(const QenN_ExtRuntimeEnv& env, const LayerView& op, ExternalRuntimeState*& state) {
  return takeScratch(op, {{env.scratch, kStateBytes}}, state);
}

ExternalRuntimeState* stateOf(const QenN_ExtRuntimeEnv& env, const LayerView& op) {
  ExternalRuntimeState* state = nullptr;
  return takeState(env, op, state) == Result::kOk ? state : nullptr;
}

// The blob lies in the param block and holds everything it names.
std::optional<BlobView> blobOf(const LayerView& op) {
  const QenN_Tensor* param = op.params.find(0);
  if (param == nullptr || param->dims.n < 0) return std::nullopt;
  const auto length = static_cast<size_t>(param->dims.n);
  if (!op.paramReaches(0, length)) return std::nullopt;
  return readBlob({op.paramData<std::byte>(0), length});
}

}  // namespace

ExternalRuntimeNames& externalRuntimeNames() {
  static ExternalRuntimeNames names;
  return names;
}

Result QenN_ExtRuntimeEnv::init(const Op<Layer>& op) {
  ExternalRuntimeState* state = nullptr;
  const Result taken = takeState(*this, op, state);
  if (taken == Result::kNoMemory) {
    return QENN_FAIL(Result::kNoMemory, "the runtime's state has no room");
  }
  QENN_TRY(taken);
  *state = {};
  stateEmptied = 1;
  op.net.set(NetFlag::kHasExternalRuntime);
  return Result::kOk;
}

void QenN_ExtRuntimeEnv::uninit(const Op<Layer>& op) {
  ExternalRuntimeState* state = stateOf(*this, op);
  if (state == nullptr || stateEmptied == 0) return;
  const Runtime* runtime = runtimeOf(op.layer.runtimeType);
  if (runtime != nullptr) {
    runtime->uninit(*state);
  } else {
    releaseEngine(*state);
  }
}

Result QenN_ExtRuntimeEnv::openRuntime(const Op<Layer>& op, const QenN_OptionBlock* option) {
  ExternalRuntimeState* state = stateOf(*this, op);
  if (state == nullptr) return Result::kNoMemory;
  uninit(op);
  const Runtime* runtime = runtimeOf(op.layer.runtimeType);
  if (runtime == nullptr) return Result::kOk;
  const std::optional<BlobView> blob = blobOf(op);
  if (!blob) return QENN_FAIL(Result::kBadArgument, "the sub-net's blob is not whole");

  const bool given = option != nullptr && option->head.size >= sizeof(QenN_DeviceOption);
  return runtime->init(
      *state, *blob, {given, given ? option->head.mode : 0, given ? option->head.runtimeIndex : 0});
}

Result QenN_ExtRuntimeEnv::forward(const Op<Layer>& op) {
  switch (op.layer.runtimeType) {
    case 2:
      return Result::kBadArgument;
    case 8:
    case 9:
    case 10: {
      const ExternalRuntimeState* state = stateOf(*this, op);
      if (state == nullptr || state->engine.get() == nullptr) return kNotReady;
      const std::optional<BlobView> blob = blobOf(op);
      if (!blob) return QENN_FAIL(Result::kBadArgument, "the sub-net's blob is not whole");
      return runtimeOf(op.layer.runtimeType)->process(*state, op, *blob);
    }
    default:
      break;
  }
  // No runtime of this type: the outputs cannot be written. Types 4, 6 and 7 say so in the log.
  const uint32_t type = op.layer.runtimeType;
  if (type > 7) return Result::kBadArgument;
  if (type == 4 || type == 6 || type == 7) {
    QENN_ERROR("Don't support Layer %d \n", static_cast<int>(type));
  }
  return Result::kUnsupported;
}

namespace {

constexpr OpEnvClass makeClass() {
  OpEnvClass result = kCpuEnvClass<QenN_ExtRuntimeEnv>;
  result.openRuntime = [](QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer,
                          const QenN_OptionBlock* option) {
    const Op<QenN_ExternalSubnetLayer> op(net, layer);
    return net[env.as<QenN_ExtRuntimeEnv>()].openRuntime(op, option);
  };
  return result;
}

}  // namespace

const OpEnvClass kExtRuntimeEnvClass = makeClass();

}  // namespace zephyl::nn

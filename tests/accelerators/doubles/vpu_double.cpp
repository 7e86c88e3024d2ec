// The VPU library: a stream whose operations sit at the positions the family calls, and the three
// algorithms of the engine. The load keeps the shipped image as a net of this engine on the CPU;
// the forward reads the request record, the image's bindings, the param block and the inputs from
// the ION buffers by their share descriptors, runs the net and writes the outputs and the result
// word back the same way; getinfo answers an output's dims and a version. Every buffer is reached
// only through the device's side of ION, so a host that does not flush or invalidate sees stale
// bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "nn/core/io_layers.h"
#include "nn/engine/passes.h"
#include "nn/engine/vpu_net.h"
#include "nn/kivo.h"

extern "C" long ion_double_device_io(int shared, void* bytes, size_t length, int write);

namespace {

using namespace zephyl::nn;

constexpr int kCpuWorkspaceSlack = 16;  // a CPU net starts its workspace on the next 16

struct Model {
  std::vector<std::byte> image;
  std::vector<std::byte> params;
  std::vector<std::byte> workspace;
  QenN_Net* net = nullptr;

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model() {
    if (net != nullptr) static_cast<void>(Kivo_Net_Destroy(net));
  }
};

std::mutex lock;
// By the image's share descriptor. Released when the library unloads, not at exit: a library
// that is gone by then can run nothing.
std::map<uint32_t, std::unique_ptr<Model>>* heldModels = nullptr;
int liveObjects = 0;

std::map<uint32_t, std::unique_ptr<Model>>& models() {
  if (heldModels == nullptr) heldModels = new std::map<uint32_t, std::unique_ptr<Model>>;
  return *heldModels;
}

[[gnu::destructor]] void releaseModels() {
  delete heldModels;
  heldModels = nullptr;
}
int runs = 0;
bool refuseRuns = false;
// When set, the shape query answers this count (the dims stay the net's) and the version query
// writes its record back as it came, preset included.
uint32_t shapeCount = 0;
bool silentVersion = false;
// What the last load or forward found in the workspace, as a digest of its bytes.
uint64_t workspaceDigest = 0;

struct Algorithm {
  std::string_view name;
  uint32_t blockBytes;
};
const Algorithm kAlgorithms[] = {{kVpuLoad, 96}, {kVpuForward, 512}, {kVpuGetInfo, 80}};

struct Port {
  uint32_t descriptor = 0;
  uint32_t length = 0;
};

std::vector<std::byte> readPort(const Port& port) {
  std::vector<std::byte> bytes(port.length);
  if (ion_double_device_io(static_cast<int>(port.descriptor), bytes.data(), bytes.size(), 0) !=
      static_cast<long>(bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

bool writePort(const Port& port, const void* bytes, size_t length) {
  return length <= port.length &&
         ion_double_device_io(static_cast<int>(port.descriptor), const_cast<void*>(bytes), length,
                              1) == static_cast<long>(length);
}

uint64_t digestOf(const std::vector<std::byte>& bytes) {
  uint64_t digest = 14695981039346656037ULL;  // 64-bit FNV-1a
  for (const std::byte byte : bytes)
    digest = (digest ^ static_cast<uint8_t>(byte)) * 1099511628211ULL;
  return digest;
}

// A VPU may write the shared image while it runs: this one leaves the number of its runs in the
// header's reserved word, which the host sees only after it invalidates the image.
bool stampImage(const Port& port, std::vector<std::byte>& image) {
  const auto stamp = static_cast<uint32_t>(runs);
  std::memcpy(image.data() + offsetof(QenN_Net, reserved), &stamp, sizeof stamp);
  return writePort(port, image.data(), image.size());
}

// A false answer of the library's, with every bit but bit 0 set.
constexpr uint8_t kFalse = 0xFE;

class Request {
 public:
  explicit Request(const Algorithm& algorithm) : algorithm_(algorithm) { ++liveObjects; }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  virtual ~Request() { --liveObjects; }  // positions 0 and 1
  virtual void unused2() {}
  virtual void addBuffer(const QenN_VpuBufferDesc* descriptor) {
    QenN_VpuBufferDesc expected{};
    expected.descriptor = descriptor->descriptor;
    expected.length[0] = expected.length[1] = expected.length14 = descriptor->length14;
    expected.port = descriptor->port;
    if (std::memcmp(descriptor, &expected, sizeof expected) != 0 || descriptor->port >= 32) {
      malformed_ = true;
      return;
    }
    ports_[descriptor->port] = {descriptor->descriptor, descriptor->length14};
  }
  virtual bool setProperty(const void* block, uint32_t length) {
    if (length != algorithm_.blockBytes) return false;
    block_.assign(static_cast<const std::byte*>(block),
                  static_cast<const std::byte*>(block) + length);
    return true;
  }
  virtual bool setSettings(const QenN_VpuSettings* settings) {
    const QenN_VpuSettings expected;
    settingsMatch_ = std::memcmp(settings, &expected, sizeof expected) == 0;
    return settingsMatch_;
  }

  bool run() {
    if (malformed_ || !settingsMatch_ || block_.empty()) return false;
    const std::lock_guard guard(lock);
    ++runs;
    if (algorithm_.name == kVpuLoad) return load();
    if (algorithm_.name == kVpuForward) return forward();
    return getInfo();
  }

 private:
  // The block repeats the entries of the three blocks, with the ports' descriptors.
  bool load() {
    QenN_VpuBufferEntry entries[3];
    std::memcpy(entries, block_.data(), sizeof entries);
    for (uint32_t k = 0; k < 3; ++k) {
      if (entries[k].descriptor != ports_[k].descriptor || entries[k].length != ports_[k].length ||
          ports_[k].descriptor == 0) {
        return false;
      }
    }
    auto model = std::make_unique<Model>();
    model->image = readPort(ports_[0]);
    model->params = readPort(ports_[1]);
    workspaceDigest = digestOf(readPort(ports_[2]));
    model->workspace.resize(ports_[2].length + kCpuWorkspaceSlack);
    if (model->image.size() < Kivo_Net_GetHeaderSize() || model->params.empty()) return false;
    const QenN_DeviceCode cpu = QenN_DeviceCode::kCpu;  // here it runs on the CPU
    std::memcpy(model->image.data() + offsetof(QenN_Net, device), &cpu, sizeof cpu);
    if (Kivo_Net_Create(&model->net, model->image.data(),
                        static_cast<uint32_t>(model->image.size()), model->params.data(),
                        static_cast<uint32_t>(model->params.size()), model->workspace.data(),
                        static_cast<uint32_t>(model->workspace.size()), nullptr) != Result::kOk) {
      model->net = nullptr;
      return false;
    }
    models()[ports_[0].descriptor] = std::move(model);
    return true;
  }

  // The caller's bindings, as the shared image holds them now.
  static void bindLike(QenN_Net& image, QenN_Net* net, uint32_t inputs, uint32_t outputs) {
    for (uint32_t i = 0; i < inputs; ++i) {
      const CallerBuffer& caller = image[QenN_FindInput(&image, i).as<QenN_InputLayer>()].caller;
      const Dims& d = caller.dims;
      static_cast<void>(Kivo_Net_SetInputShape(net, i, std::array{d.n, d.c, d.h, d.w, d.d}.data()));
      Kivo_Net_SetInputDataType(net, i, caller.dataType);
      Kivo_Net_SetInputLayout(net, i, caller.layout);
    }
    for (uint32_t j = 0; j < outputs; ++j) {
      const CallerBuffer& caller = image[QenN_FindOutput(&image, j).as<QenN_OutputLayer>()].caller;
      Kivo_Net_SetOutputDataType(net, j, caller.dataType);
      Kivo_Net_SetOutputLayout(net, j, caller.layout);
    }
  }

  bool forward() {
    const Port& requestPort = ports_[kVpuRequestPort];
    std::vector<std::byte> bytes = readPort(requestPort);
    const auto found = models().find(ports_[0].descriptor);
    if (bytes.size() != sizeof(QenN_VpuRunRequest) || found == models().end()) return false;
    QenN_VpuRunRequest request;
    std::memcpy(&request, bytes.data(), sizeof request);
    Model& model = *found->second;
    auto& header = *reinterpret_cast<QenN_Net*>(model.image.data());
    const uint32_t inputs = header.layers.inputs.count;
    const uint32_t outputs = header.layers.outputs.count;
    if (request.result != kVpuNotRun || request.inputCount != inputs ||
        request.outputCount != outputs || request.image.descriptor != ports_[0].descriptor) {
      return false;
    }
    // The property block: the image's entry, then zeros but for the extra entry and last word.
    std::array<std::byte, 512> expected{};
    std::memcpy(expected.data(), &request.image, sizeof request.image);
    std::memcpy(expected.data() + offsetof(QenN_VpuRunRequest, extra), &request.extra,
                sizeof request.extra);
    std::memcpy(expected.data() + offsetof(QenN_VpuRunRequest, zero), &request.zero,
                sizeof request.zero);
    if (!std::equal(block_.begin(), block_.end(), expected.begin(), expected.end())) return false;

    std::vector<std::byte> image = readPort(ports_[0]);
    if (image.size() != model.image.size()) return false;
    workspaceDigest = digestOf(readPort(ports_[2]));
    // The weights as the param block holds them now.
    std::vector<std::byte> params = readPort(ports_[1]);
    if (params.size() != model.params.size()) return false;
    std::copy(params.begin(), params.end(), model.params.begin());
    bindLike(*reinterpret_cast<QenN_Net*>(image.data()), model.net, inputs, outputs);
    std::vector<std::vector<std::byte>> data(inputs + outputs);
    for (uint32_t i = 0; i < inputs; ++i) {
      data[i] = readPort(ports_[kVpuFirstInputPort + i]);
      Kivo_Net_SetInputData(model.net, i, data[i].data());
    }
    for (uint32_t j = 0; j < outputs; ++j) {
      data[inputs + j].resize(ports_[kVpuFirstOutputPort + j].length);
      Kivo_Net_SetOutputData(model.net, j, data[inputs + j].data());
    }
    request.result = static_cast<uint32_t>(Kivo_Net_Forward(model.net, nullptr));
    for (uint32_t j = 0; j < outputs && request.result == 0; ++j) {
      const std::vector<std::byte>& out = data[inputs + j];
      if (!writePort(ports_[kVpuFirstOutputPort + j], out.data(), out.size())) return false;
    }
    return stampImage(ports_[0], image) && writePort(requestPort, &request, sizeof request);
  }

  bool getInfo() {
    std::vector<std::byte> bytes = readPort(ports_[1]);
    if (bytes.size() != sizeof(QenN_VpuInfoRecord)) return false;
    QenN_VpuInfoRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    // The block repeats the record's image entry and its last word; the rest is zero.
    std::vector<std::byte> expected(block_.size());
    std::memcpy(expected.data(), &record.image, sizeof record.image);
    std::memcpy(expected.data() + offsetof(QenN_VpuInfoRecord, zero2), &record.zero2,
                sizeof record.zero2);
    if (block_ != expected) return false;
    if (record.code == kVpuQueryVersion && record.variant == 2) {
      QenN_Version version;
      Kivo_GetVersion(&version);
      if (!silentVersion) {
        std::memcpy(record.answer, &version, sizeof version);
        record.countOrResult = 0;
      }
    } else if (record.code == kVpuQueryShape && record.variant == 1) {
      const auto found = models().find(ports_[0].descriptor);
      if (found == models().end()) return false;
      // The answer follows the input shapes that the shared image holds now.
      Model& model = *found->second;
      std::vector<std::byte> image = readPort(ports_[0]);
      if (image.size() != model.image.size()) return false;
      const auto& header = *reinterpret_cast<const QenN_Net*>(model.image.data());
      bindLike(*reinterpret_cast<QenN_Net*>(image.data()), model.net, header.layers.inputs.count,
               header.layers.outputs.count);
      if (QenN_PrepareIfDirty(*model.net) != Result::kOk) return false;
      int32_t dims[8] = {};
      record.countOrResult = Kivo_Net_GetOutputShape(found->second->net, record.index, dims, 8);
      std::memcpy(record.answer, dims, sizeof record.answer);
      if (shapeCount != 0) record.countOrResult = shapeCount;
      if (!stampImage(ports_[0], image)) return false;
    } else {
      return false;
    }
    return writePort(ports_[1], &record, sizeof record);
  }

  const Algorithm& algorithm_;
  std::map<uint32_t, Port> ports_;
  std::vector<std::byte> block_;
  bool malformed_ = false;
  bool settingsMatch_ = false;
};

}  // namespace

struct VpuStream {
  static VpuStream* createInstance();

  VpuStream() { ++liveObjects; }
  VpuStream(const VpuStream&) = delete;
  VpuStream& operator=(const VpuStream&) = delete;

  virtual const Algorithm* getAlgorithm(const char* name) {  // 0
    for (const Algorithm& algorithm : kAlgorithms) {
      if (algorithm.name == name) return &algorithm;
    }
    return nullptr;
  }
  virtual Request* acquire(const Algorithm* algorithm, int zero) {  // 1
    return algorithm != nullptr && zero == 0 ? new Request(*algorithm) : nullptr;
  }
  virtual void release(Request* request) { delete request; }  // 2
  virtual void unused3() {}
  virtual void unused4() {}
  virtual void unused5() {}
  virtual void unused6() {}
  virtual void unused7() {}
  virtual void unused8() {}
  virtual void unused9() {}
  virtual void unused10() {}
  // Its answers are tested in bit 0 alone; a false one sets every other bit.
  virtual uint8_t run(Request* request, int one) {  // 11
    if (refuseRuns || one != 1) return kFalse;
    ran_ = request->run();
    return 1;
  }
  virtual uint8_t wait(Request* /*request*/) { return ran_ ? 1 : kFalse; }  // 12
  virtual void unused13() {}
  virtual void unused14() {}
  virtual void unused15() {}
  virtual void unused16() {}
  virtual void unused17() {}
  virtual void destroy() {  // 18
    --liveObjects;
    delete this;
  }

 protected:
  virtual ~VpuStream() = default;

 private:
  bool ran_ = false;
};

VpuStream* VpuStream::createInstance() { return new VpuStream; }

int getVPUVersion() { return 0; }

extern "C" {
// Streams and requests alive; what the load made is kept for the process, as the VPU keeps it.
[[gnu::visibility("default")]] int vpu_double_live() { return liveObjects; }
[[gnu::visibility("default")]] int vpu_double_runs() { return runs; }
[[gnu::visibility("default")]] void vpu_double_refuse_runs(int on) { refuseRuns = on != 0; }
[[gnu::visibility("default")]] void vpu_double_shape_count(uint32_t count) { shapeCount = count; }
[[gnu::visibility("default")]] void vpu_double_silent_version(int on) { silentVersion = on != 0; }
[[gnu::visibility("default")]] uint64_t vpu_double_workspace_digest() { return workspaceDigest; }
}

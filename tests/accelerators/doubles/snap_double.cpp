// The session runtime as a library of ours: a session opens a CPU net of this engine from the
// description's model (cpu_model.h), runs it on the inputs it is given and hands back float
// outputs it owns, with their dims. It records what the description held, counts live sessions,
// can be made to make no session, fail its open, lose its outputs or answer each several times
// over, and can be built without its destroy call.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "nn/core/io_layers.h"
#include "nn/ops/quant/session_runtime.h"

using zephyl::nn::SnapInputList;
using zephyl::nn::SnapModelDescription;
using zephyl::nn::SnapOutputBuffer;
using zephyl::nn::SnapOutputList;
using zephyl::nn::doubles::CpuModel;

namespace {

using namespace zephyl::nn;

int live = 0;
int failOpen = 0;
int noSession = 0;    // no session is made
int dropOutputs = 0;  // outputs left out of every answer, from the end
int batches = 1;      // each output is answered as this many copies along its first dim
int zeroDim = 0;      // when set, each output's dims are answered as {N, C, 0, H x W}
int nullData = 0;     // when set, each output is answered without its data
std::string lastDescription;

// No virtual destructor: the session's table holds only its operations.
class Session final {
 public:
  Session() { ++live; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  virtual void unused0() {}
  virtual void unused1() {}
  virtual void unused2() {}
  virtual void unused3() {}
  virtual void close() { model_.reset(); }  // 4
  virtual void unused5() {}
  virtual void unused6() {}
  virtual void unused7() {}
  virtual void unused8() {}
  virtual int open(const SnapModelDescription* description) {  // 9
    if (description == nullptr || model_ != nullptr || failOpen != 0) return 5;
    lastDescription = std::to_string(description->compute[0]) + "," +
                      std::to_string(description->compute[1]) + " " + description->affinity +
                      " mode " + std::to_string(description->executionMode) + " " +
                      description->name + ":";
    for (uint32_t i = 0; i < description->inputCount; ++i) {
      lastDescription += std::string(" ") + description->inputNames[i];
    }
    lastDescription += " ->";
    for (uint32_t i = 0; i < description->outputCount; ++i) {
      lastDescription += std::string(" ") + description->outputNames[i];
    }
    model_ = CpuModel::open(description->model, description->modelLength);
    return model_ != nullptr ? 0 : 6;
  }
  virtual int execute(const SnapInputList* inputs, SnapOutputList* outputs) {  // 10
    if (model_ == nullptr || inputs == nullptr || outputs == nullptr) return 6;
    QenN_Net* net = model_->net;
    for (uint32_t i = 0; i < inputs->count; ++i) {
      Kivo_Net_SetInputData(net, i, inputs->buffers[i].data);
    }
    const uint32_t count = outputCount();
    data_.assign(count, {});
    answer_.assign(count, {});
    for (uint32_t j = 0; j < count; ++j) {
      SnapOutputBuffer& out = answer_[j];
      out.dimCount = Kivo_Net_GetOutputShape(net, j, out.dims, 8);
      size_t elements = 1;
      for (uint32_t d = 0; d < out.dimCount; ++d) elements *= static_cast<size_t>(out.dims[d]);
      data_[j].resize(elements);
      out.data = data_[j].data();
      Kivo_Net_SetOutputData(net, j, data_[j].data());
    }
    const int result = static_cast<int>(Kivo_Net_Forward(net, nullptr));
    for (uint32_t j = 0; j < count && batches > 1; ++j) {
      const std::vector<float> one = data_[j];
      for (int b = 1; b < batches; ++b) data_[j].insert(data_[j].end(), one.begin(), one.end());
      answer_[j].dims[0] *= batches;
      answer_[j].data = data_[j].data();
    }
    for (uint32_t j = 0; j < count && zeroDim != 0 && answer_[j].dimCount == 4; ++j) {
      answer_[j].dims[3] *= answer_[j].dims[2];
      answer_[j].dims[2] = 0;  // a dim of 0 counts as 1
    }
    for (uint32_t j = 0; j < count && nullData != 0; ++j) answer_[j].data = nullptr;
    const auto dropped = static_cast<uint32_t>(dropOutputs);
    const uint32_t kept = count > dropped ? count - dropped : 0;
    *outputs = {answer_.data(), kept};
    return result;
  }

  ~Session() { --live; }

 private:
  uint32_t outputCount() const {
    return reinterpret_cast<const QenN_Net*>(model_->image.data())->layers.outputs.count;
  }

  std::unique_ptr<CpuModel> model_;
  std::vector<std::vector<float>> data_;
  std::vector<SnapOutputBuffer> answer_;
};

}  // namespace

#define EXPORT extern "C" [[gnu::visibility("default")]]

EXPORT int snap_double_live() { return live; }
EXPORT void snap_double_fail_open(int on) { failOpen = on; }
EXPORT void snap_double_no_session(int on) { noSession = on; }
EXPORT void snap_double_drop_outputs(int count) { dropOutputs = count; }
EXPORT void snap_double_batches(int count) { batches = count < 1 ? 1 : count; }
EXPORT void snap_double_zero_dim(int on) { zeroDim = on; }
EXPORT void snap_double_null_data(int on) { nullData = on; }
EXPORT const char* snap_double_description() { return lastDescription.c_str(); }

EXPORT void* CreateSnapSession() { return noSession != 0 ? nullptr : new Session; }

#ifndef WITHOUT_DESTROY
EXPORT void DestroySnapSession(void* session) { delete static_cast<Session*>(session); }
#endif

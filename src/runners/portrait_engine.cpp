/*
 * Builds a segmenter engine from a model's description, readies its nets and work buffers, and
 * runs a net on byte images. Building only copies the head and makes the net objects;
 * QsegEngine_Prepare then creates the nets and allocates the buffers that the task type calls for.
 * createQsegEngine joins the two steps and clears up when preparation fails, and destroyQsegEngine
 * is its counterpart. QsegNet::Run needs a successful Init first, since it binds its buffers to
 * the net that Init creates.
 */
#include "runners/portrait_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zephyl {
namespace {

constexpr int32_t kFirstModelWithoutNets = 8000;

bool taskNeeds(uint32_t task, std::initializer_list<uint32_t> tasks) {
  return std::find(tasks.begin(), tasks.end(), task) != tasks.end();
}

// A failed allocation comes back as an array that tests false, which the caller turns into
// kOutOfMemory.
ManagedArray<uint8_t> zeroed(void* manager, size_t size) {
  ManagedArray<uint8_t> buffer(manager, size);
  if (buffer) std::memset(buffer.data(), 0, size);
  return buffer;
}

}  // namespace

Status QsegNet::Init() {
  if (model_.image.empty() || model_.params.empty()) return kBadArgument;
  // The null tag keeps a failed creation out of the log. The default for a missing block applies,
  // so running out of memory here gives kFailed.
  return blocks_.create(model_, nullptr, manager_);
}

Status QsegNet::Run(const uint8_t* const* inputs, float* const* outputs, int32_t order,
                    const int32_t* shapes) {
  if (inputs == nullptr || outputs == nullptr || blocks_.net() == nullptr) return kBadArgument;
  if (order != 0 && order != 1) return kBadArgument;
  nn::QenN_Net* net = blocks_.net();
  constexpr int32_t kNoAlignment[4] = {1, 1, 1, 1};
  // Holds the converted floats up to the end of the function, because the net is given pointers
  // into them and reads them in the forward call.
  std::vector<std::vector<float>> planes(inputCount_);
  for (uint32_t i = 0; i < inputCount_; ++i) {
    if (i >= inputs_.size() || inputs[i] == nullptr) return kBadArgument;
    const QsegTensorDesc& desc = inputs_[i];
    nn::Kivo_Net_SetInputAlign(net, i, kNoAlignment);
    // A pass-through input is bound to the caller's bytes without a copy, as interleaved uint8
    // whatever `order` says. The bytes must stay valid until the forward call returns.
    if (desc.passThrough) {
      nn::Kivo_Net_SetInputData(net, i, inputs[i]);
      nn::Kivo_Net_SetInputDataType(net, i, nn::QenN_DataType::kUint8);
      nn::Kivo_Net_SetInputLayout(net, i, nn::Layout::kNhwc);
    } else {
      const size_t pixels = size_t{desc.height} * desc.width;
      const uint32_t channels = desc.channels;
      std::vector<float>& values = planes[i];
      values.assign(pixels * channels, 0.0F);
      for (uint32_t c = 0; c < channels; ++c) {
        // Only the first three channels are normalised. A fourth keeps its byte value, so 200
        // becomes 200.0.
        const float mean = c < 3 ? desc.mean[c] : 0.0F;
        const float scale = c < 3 ? desc.scale[c] : 1.0F;
        for (size_t p = 0; p < pixels; ++p) {
          // With 4 pixels of 3 channels, channel 1 of pixel 2 is byte 2 x 3 + 1 = 7 when
          // interleaved and 1 x 4 + 2 = 6 when planar. It lands in values[6] either way, as the
          // net takes planes.
          const uint8_t byte = order == 0 ? inputs[i][p * channels + c] : inputs[i][c * pixels + p];
          values[c * pixels + p] = (static_cast<float>(byte) - mean) / scale;
        }
      }
      nn::Kivo_Net_SetInputData(net, i, values.data());
      nn::Kivo_Net_SetInputDataType(net, i, nn::QenN_DataType::kFloat32);
      nn::Kivo_Net_SetInputLayout(net, i, nn::Layout::kNchw);
    }
    if (shapes != nullptr) static_cast<void>(nn::Kivo_Net_SetInputShape(net, i, shapes + 5 * i));
  }
  for (uint32_t j = 0; j < outputCount_; ++j) {
    nn::Kivo_Net_SetOutputAlign(net, j, kNoAlignment);
    nn::Kivo_Net_SetOutputData(net, j, outputs[j]);
    nn::Kivo_Net_SetOutputDataType(net, j, nn::QenN_DataType::kFloat32);
    nn::Kivo_Net_SetOutputLayout(net, j, nn::Layout::kNchw);
  }
  return static_cast<Status>(nn::Kivo_Net_Forward(net, nullptr));
}

// Starts from a default engine, so a model that was not found keeps a netCount of 0, which
// QsegEngine_Prepare answers with kQsegNoModel. Building over an earlier engine destroys its nets,
// and their destructors release their blocks.
void QsegEngine_BuildFrom(QsegEngine* engine, void* manager, int32_t modelId,
                          const QsegNetDesc& desc, bool found) {
  *engine = QsegEngine{};
  engine->manager = manager;
  engine->modelId = modelId;
  if (!found) return;
  engine->taskType = desc.taskType;
  engine->netCount = std::min<uint32_t>(desc.netCount, kQsegMaxNets);
  engine->inputHeight = desc.inputHeight;
  engine->inputWidth = desc.inputWidth;
  engine->outputHeight = desc.outputHeight;
  engine->outputWidth = desc.outputWidth;
  engine->outputChannels = desc.outputChannels;
  for (uint32_t n = 0; n < engine->netCount; ++n) {
    // The null slots keep nets as long as netCount says. Preparing and releasing skip them, and
    // net() returns null for them.
    if (modelId >= kFirstModelWithoutNets) {
      engine->nets.emplace_back();
    } else {
      engine->nets.push_back(std::make_unique<QsegNet>(desc.nets[n], manager));
    }
  }
}

void QsegEngine_Build(QsegEngine* engine, void* manager, int32_t modelId) {
  QsegNetDesc desc;
  const QsegEntry entry = QsegRegistry_Lookup(modelId);
  // An id without an entry and an entry that returns false end the same way, in a default engine.
  const bool found = entry != nullptr && entry(&desc);
  QsegEngine_BuildFrom(engine, manager, modelId, desc, found);
}

// Stops at the first failure and leaves in the engine what it has made so far, so a caller follows
// a failure with QsegEngine_ReleaseNets.
Status QsegEngine_Prepare(QsegEngine* engine) {
  if (engine->netCount == 0) return kQsegNoModel;
  for (const auto& net : engine->nets) {
    if (net != nullptr) ZEPHYL_TRY(net->Init());
  }
  const uint32_t task = engine->taskType;
  const size_t size = size_t{engine->inputWidth} * engine->inputHeight;
  void* manager = engine->manager;
  // The task lists overlap: task 4 gets A, D and B, task 5 gets B and the grey plane, and task 6
  // gets A, D and the grey plane. C is allocated for each task that reaches it.
  if (taskNeeds(task, {1, 4, 6, 13, 15})) {
    engine->bufferA = zeroed(manager, size);
    engine->bufferD = zeroed(manager, size);
    if (!engine->bufferA || !engine->bufferD) return kOutOfMemory;
  }
  if (taskNeeds(task, {3, 4, 5, 10, 11})) {
    engine->bufferB = zeroed(manager, size);
    if (!engine->bufferB) return kOutOfMemory;
  }
  if (taskNeeds(task, {2, 5, 6})) {
    engine->grayBuffer = zeroed(manager, size);
    if (!engine->grayBuffer) return kOutOfMemory;
    const auto width = static_cast<int>(engine->inputWidth);
    engine->gray = singlePlaneImage(OVRA_PAF_GRAY, width, static_cast<int>(engine->inputHeight),
                                    engine->grayBuffer.data(), width);
  }
  engine->bufferC = zeroed(manager, size);
  if (!engine->bufferC) return kOutOfMemory;
  if (task == 7) {
    const QsegNetBase* first = engine->net(0);
    // The two arrays take their sizes from the first net's first two outputs, so a null slot or a
    // shorter output list is refused before it is indexed.
    if (first == nullptr || first->outputs().size() < 2) return kBadArgument;
    engine->instanceScores = ManagedArray<float>(manager, first->outputs()[0].count());
    engine->instanceMasks = ManagedArray<float>(manager, first->outputs()[1].count());
    if (!engine->instanceScores || !engine->instanceMasks) return kOutOfMemory;
  }
  return kOk;
}

// Drops the nets' release results. The head and the net objects stay, so the engine can be
// prepared again, and a second call finds nothing left to free.
void QsegEngine_ReleaseNets(QsegEngine* engine) {
  for (const auto& net : engine->nets) {
    if (net != nullptr) (void)net->Release();
  }
  for (ManagedArray<uint8_t>* buffer : {&engine->bufferA, &engine->bufferB, &engine->bufferC,
                                        &engine->bufferD, &engine->grayBuffer}) {
    *buffer = {};
  }
  engine->instanceScores = {};
  engine->instanceMasks = {};
}

Status createQsegEngine(void* manager, int32_t modelId, const QsegNetDesc& desc,
                        QsegEngine** handle) {
  auto engine = std::make_unique<QsegEngine>();
  // A description without nets counts as not found, and preparation then fails with kQsegNoModel.
  QsegEngine_BuildFrom(engine.get(), manager, modelId, desc, desc.netCount != 0);
  if (const Status prepared = QsegEngine_Prepare(engine.get()); prepared != kOk) {
    QsegEngine_ReleaseNets(engine.get());
    return prepared;
  }
  *handle = engine.release();
  return kOk;
}

void destroyQsegEngine(QsegEngine* engine) {
  if (engine == nullptr) return;
  QsegEngine_ReleaseNets(engine);
  delete engine;
}

}  // namespace zephyl

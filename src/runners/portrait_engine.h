// The portrait segmenter's engine, which stands behind its handle: the model's head and nets,
// taken from the registry, and the work buffers of the model's task.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"
#include "runners/portrait_registry.h"
#include "runners/portrait_segmenter.h"

namespace zephyl {

inline constexpr uint32_t kQsegNoTask = 17;
inline constexpr Status kQsegBaseNet = -1;

// One engine net of a model. The base class has no net: all it does fails.
class QsegNetBase {
 public:
  QsegNetBase(uint32_t inputCount, uint32_t outputCount, std::vector<QsegTensorDesc> inputs,
              std::vector<QsegTensorDesc> outputs)
      : inputCount_(inputCount),
        outputCount_(outputCount),
        inputs_(std::move(inputs)),
        outputs_(std::move(outputs)) {}
  QsegNetBase(const QsegNetBase&) = delete;
  QsegNetBase& operator=(const QsegNetBase&) = delete;
  virtual ~QsegNetBase() = default;

  virtual Status Init() { return kQsegBaseNet; }
  // `order` 0 takes interleaved input bytes, 1 planar ones; `shapes` holds five values per input.
  virtual Status Run(const uint8_t* const* inputs, float* const* outputs, int32_t order,
                     const int32_t* shapes) {
    (void)inputs, (void)outputs, (void)order, (void)shapes;
    return kQsegBaseNet;
  }
  virtual Status Release() { return kQsegBaseNet; }

  uint32_t inputCount() const { return inputCount_; }
  uint32_t outputCount() const { return outputCount_; }
  const std::vector<QsegTensorDesc>& inputs() const { return inputs_; }
  const std::vector<QsegTensorDesc>& outputs() const { return outputs_; }

 protected:
  uint32_t inputCount_;
  uint32_t outputCount_;
  std::vector<QsegTensorDesc> inputs_;
  std::vector<QsegTensorDesc> outputs_;
};

class QsegNet final : public QsegNetBase {
 public:
  QsegNet(const QsegNetEntry& entry, void* manager)
      : QsegNetBase(entry.inputCount, entry.outputCount, entry.inputs, entry.outputs),
        model_(entry.model),
        manager_(manager) {}
  ~QsegNet() override { blocks_.release(); }

  Status Init() override;
  Status Run(const uint8_t* const* inputs, float* const* outputs, int32_t order,
             const int32_t* shapes) override;
  Status Release() override { return blocks_.release(); }

 private:
  EngineModel model_;
  void* manager_;
  NetBlocks blocks_;
};

struct QsegEngine {
  std::vector<std::unique_ptr<QsegNetBase>> nets;  // null slots for ids of 8000 and above
  uint32_t taskType = kQsegNoTask;
  uint32_t netCount = 0;
  uint32_t inputHeight = 0;
  uint32_t inputWidth = 0;
  uint32_t outputHeight = 0;
  uint32_t outputWidth = 0;
  uint32_t outputChannels = 0;
  int32_t modelId = 0;
  void* manager = nullptr;

  // Input-sized work buffers of the task types that feed results back or take extra planes.
  ManagedArray<uint8_t> bufferA, bufferB, bufferC, bufferD;
  OvraImage gray{};
  ManagedArray<uint8_t> grayBuffer;

  bool firstFrame = true;
  bool smoothing = false;  // never switched on

  ManagedArray<float> instanceScores, instanceMasks;  // task 7
  int32_t detections = 0;

  std::vector<QsegRect> previousRects;  // task 11; nothing fills it

  QsegNetBase* net(size_t index) const { return index < nets.size() ? nets[index].get() : nullptr; }
};

// Sets the defaults and takes the head and nets from `desc`, which `found` says is a model.
void QsegEngine_Build(QsegEngine* engine, void* manager, int32_t modelId);
void QsegEngine_BuildFrom(QsegEngine* engine, void* manager, int32_t modelId,
                          const QsegNetDesc& desc, bool found);
Status QsegEngine_Prepare(QsegEngine* engine);
void QsegEngine_ReleaseNets(QsegEngine* engine);

// Makes, builds and prepares an engine for a description of the caller's; null after a failure.
Status createQsegEngine(void* manager, int32_t modelId, const QsegNetDesc& desc,
                        QsegEngine** handle);
void destroyQsegEngine(QsegEngine* engine);

}  // namespace zephyl

// The DSP runtime on the processor. A loaded model keeps the container's engine image and param
// block, and gives each job index a net of its own with its own float tile buffers; a slot's mutex
// keeps two calls with one index apart, while calls with different indices never meet.
#include "dsp/htp_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "dsp/model_container.h"
#include "nn/kivo.h"
#include "platform/large_blocks.h"

namespace zephyl {
namespace {

using Block = platform::HeapArray<uint8_t>;

Block copyBlock(std::span<const uint8_t> bytes) {
  constexpr size_t kAlignment = 64;
  Block block(static_cast<uint8_t*>(platform::allocateBlock(bytes.size(), kAlignment)));
  if (block) std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

class JobSlot {
 public:
  ~JobSlot() {
    if (net_ != nullptr) (void)nn::Kivo_Net_Destroy(net_);
  }

  // The first call creates the net.
  int run(const ContainerContents& model, const HtpTensorDesc* inputs,
          const HtpTensorDesc& output) {
    const std::lock_guard lock(mutex_);
    if (net_ == nullptr) {
      if (const int status = create(model); status != 0) return status;
    }
    const size_t plane = size_t{model.tileHeight} * model.tileWidth;
    unpack(static_cast<const uint16_t*>(inputs[0].data), model.inputChannels, plane, input_.get());
    if (model.levelInputs != 0) level_ = *static_cast<const uint16_t*>(inputs[1].data) / 65535.0F;
    const nn::Result result = nn::Kivo_Net_Forward(net_, nullptr);
    if (result != nn::Result::kOk) return kHtpNetFailed + static_cast<int>(result);
    pack(output_.get(), model.outputChannels, plane, static_cast<uint16_t*>(output.data));
    return 0;
  }

 private:
  int create(const ContainerContents& model) {
    image_ = copyBlock(model.image);
    params_ = copyBlock(model.params);
    if (!image_ || !params_) return kHtpNoMemory;
    const size_t plane = size_t{model.tileHeight} * model.tileWidth;
    input_ = platform::allocateZeroed<float>(plane * model.inputChannels);
    output_ = platform::allocateZeroed<float>(plane * model.outputChannels);
    if (!input_ || !output_) return kHtpNoMemory;
    const nn::Result result = nn::Kivo_Net_CreateSelfAlloc(
        &net_, image_.get(), static_cast<uint32_t>(model.image.size()), params_.get(),
        static_cast<uint32_t>(model.params.size()), nullptr);
    if (result != nn::Result::kOk) {
      net_ = nullptr;
      return kHtpNetFailed + static_cast<int>(result);
    }
    const auto height = static_cast<int32_t>(model.tileHeight);
    const auto width = static_cast<int32_t>(model.tileWidth);
    const int32_t inDims[] = {1, static_cast<int32_t>(model.inputChannels), height, width, 0};
    const int32_t outDims[] = {1, static_cast<int32_t>(model.outputChannels), height, width, 0};
    const int32_t packed[] = {1, 1, 1, 1};
    static_cast<void>(nn::Kivo_Net_SetInputShape(net_, 0, inDims));
    nn::Kivo_Net_SetInputLayout(net_, 0, nn::Layout::kNchw);
    nn::Kivo_Net_SetInputAlign(net_, 0, packed);
    nn::Kivo_Net_SetInputDataType(net_, 0, nn::QenN_DataType::kFloat32);
    nn::Kivo_Net_SetInputData(net_, 0, input_.get());
    if (model.levelInputs != 0) {
      const int32_t levelDims[] = {1, 1, 1, 1, 0};
      static_cast<void>(nn::Kivo_Net_SetInputShape(net_, 1, levelDims));
      nn::Kivo_Net_SetInputLayout(net_, 1, nn::Layout::kNchw);
      nn::Kivo_Net_SetInputAlign(net_, 1, packed);
      nn::Kivo_Net_SetInputDataType(net_, 1, nn::QenN_DataType::kFloat32);
      nn::Kivo_Net_SetInputData(net_, 1, &level_);
    }
    nn::Kivo_Net_SetOutputShape(net_, 0, outDims);
    nn::Kivo_Net_SetOutputLayout(net_, 0, nn::Layout::kNchw);
    nn::Kivo_Net_SetOutputAlign(net_, 0, packed);
    nn::Kivo_Net_SetOutputDataType(net_, 0, nn::QenN_DataType::kFloat32);
    nn::Kivo_Net_SetOutputData(net_, 0, output_.get());
    return 0;
  }

  // Interleaved 16-bit samples to planes of [0, 1].
  static void unpack(const uint16_t* samples, uint32_t channels, size_t plane, float* planes) {
    constexpr float kScale = 1.0F / 65535.0F;
    for (size_t i = 0; i < plane; ++i) {
      for (uint32_t c = 0; c < channels; ++c)
        planes[c * plane + i] = samples[i * channels + c] * kScale;
    }
  }

  // And back, rounded and held to the 16-bit range.
  static void pack(const float* planes, uint32_t channels, size_t plane, uint16_t* samples) {
    for (size_t i = 0; i < plane; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        const float v = std::clamp(planes[c * plane + i], 0.0F, 1.0F);
        samples[i * channels + c] = static_cast<uint16_t>(std::lround(v * 65535.0F));
      }
    }
  }

  std::mutex mutex_;
  Block image_;
  Block params_;
  platform::HeapArray<float> input_;
  platform::HeapArray<float> output_;
  float level_ = 0.0F;
  nn::QenN_Net* net_ = nullptr;
};

struct LoadedModel {
  std::vector<uint8_t> blob;
  ContainerContents contents;
  JobSlot slots[kHtpJobSlots];
};

bool fits(const HtpTensorDesc& desc, const ContainerContents& model, uint32_t channels) {
  return desc.data != nullptr && desc.height == model.tileHeight && desc.width == model.tileWidth &&
         desc.channels == channels && desc.bytesPerElement == 2 &&
         uint64_t{desc.byteSize} == uint64_t{desc.height} * desc.width * channels * 2;
}

// A noise level: one 16-bit sample.
bool fitsLevel(const HtpTensorDesc& desc) {
  return desc.data != nullptr && desc.height == 1 && desc.width == 1 && desc.channels == 1 &&
         desc.bytesPerElement == 2 && desc.byteSize == 2;
}

}  // namespace
}  // namespace zephyl

using zephyl::HtpTensorDesc;

extern "C" int CCB5B844294943439300B23462F609A1(void** model, int /*flags*/, const void* blob,
                                                uint32_t size, int /*threads*/) {
  if (model == nullptr) return zephyl::kHtpBadArgument;
  *model = nullptr;
  if (blob == nullptr) return zephyl::kHtpBadArgument;
  auto loaded = std::unique_ptr<zephyl::LoadedModel>(new (std::nothrow) zephyl::LoadedModel);
  if (!loaded) return zephyl::kHtpNoMemory;
  try {
    const auto* bytes = static_cast<const uint8_t*>(blob);
    loaded->blob.assign(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return zephyl::kHtpNoMemory;
  }
  if (!zephyl::readContainer(loaded->blob, &loaded->contents)) return zephyl::kHtpBadContainer;
  *model = loaded.release();
  return 0;
}

extern "C" int FE167F1E55804B3CA4E59B5B26975B99(void* model, const HtpTensorDesc* inputs,
                                                uint32_t inputCount, const HtpTensorDesc* outputs,
                                                uint32_t outputCount, int job, int /*threads*/) {
  auto* loaded = static_cast<zephyl::LoadedModel*>(model);
  if (loaded == nullptr || inputs == nullptr || outputs == nullptr || inputCount < 1 ||
      outputCount < 1 || job < 0 || job >= zephyl::kHtpJobSlots)
    return zephyl::kHtpBadArgument;
  const zephyl::ContainerContents& contents = loaded->contents;
  // A net that takes a level gets it as the second input, and only such a net takes two.
  if (inputCount != 1 + contents.levelInputs ||
      !zephyl::fits(inputs[0], contents, contents.inputChannels) ||
      (contents.levelInputs != 0 && !zephyl::fitsLevel(inputs[1])) ||
      !zephyl::fits(outputs[0], contents, contents.outputChannels))
    return zephyl::kHtpBadArgument;
  return loaded->slots[job].run(contents, inputs, outputs[0]);
}

extern "C" int AEECEF31B86E4DE2B85D675D1CA246CC(void** model, int /*threads*/) {
  if (model == nullptr) return 0;
  delete static_cast<zephyl::LoadedModel*>(*model);
  *model = nullptr;
  return 0;
}

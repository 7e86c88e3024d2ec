// The DSP runtime on the processor. A loaded model keeps the container's engine image and param
// block and a few nets, each with its own workspace and float tile buffers, made as calls first
// need them; a call takes whichever net is free, so that a result does not depend on the net. A
// slot's mutex keeps two calls with one job index apart; calls with different indices run at once,
// up to the model's number of nets, and the others wait for a net.
#include "dsp/htp_runtime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "dsp/model_container.h"
#include "imgcore/simd.h"
#include "nn/core/half.h"
#include "nn/core/scratch.h"
#include "nn/kivo.h"
#include "platform/call_observer.h"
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

class NetCopy {
 public:
  static constexpr int32_t kPacked[] = {1, 1, 1, 1};

  NetCopy() = default;
  NetCopy(const NetCopy&) = delete;
  NetCopy& operator=(const NetCopy&) = delete;
  ~NetCopy() {
    if (net_ != nullptr) (void)nn::Kivo_Net_Destroy(net_);
  }

  // The first call creates the net.
  int run(const ContainerContents& model, bool populate, const HtpTensorDesc* inputs,
          const HtpTensorDesc& output) {
    if (net_ == nullptr) {
      if (const int status = create(model, populate); status != 0) return status;
    }
    const size_t plane = size_t{model.tileHeight} * model.tileWidth;
    unpack(static_cast<const uint16_t*>(inputs[0].data), model.inputChannels, plane, input_.get());
    if (model.levelInputs != 0) level_ = *static_cast<const uint16_t*>(inputs[1].data) / 65535.0F;
    const nn::Result result = nn::Kivo_Net_Forward(net_, nullptr);
    if (result != nn::Result::kOk) return kHtpNetFailed + static_cast<int>(result);
    pack(output_.get(), model.outputChannels, plane, static_cast<uint16_t*>(output.data));
    return 0;
  }

  // Planar bindings: each descriptor is bound where it lies, shaped as it says, and the net reads
  // and writes the caller's memory. The processor's nets take float, so half tensors pass through
  // float copies of this call's own.
  int runPlanar(const ContainerContents& model, bool populate, const HtpTensorDesc* inputs,
                uint32_t inputCount, const HtpTensorDesc* outputs, uint32_t outputCount) {
    if (net_ == nullptr) {
      if (const int status = create(model, populate); status != 0) return status;
    }
    std::vector<platform::HeapArray<float>> copies;
    if (!makeFloatCopies(inputs, inputCount, outputs, outputCount, &copies)) return kHtpNoMemory;
    for (uint32_t i = 0; i < inputCount; ++i) {
      float* copy = copies[i].get();
      if (copy != nullptr) {
        const auto* halves = static_cast<const uint16_t*>(inputs[i].data);
        const size_t count = inputs[i].byteSize / 2;
        for (size_t k = 0; k < count; ++k) copy[k] = nn::halfToFloat(halves[k]);
      }
      const int32_t dims[] = {itemsOf(inputs[i]), static_cast<int32_t>(inputs[i].channels),
                              static_cast<int32_t>(inputs[i].height),
                              static_cast<int32_t>(inputs[i].width), 0};
      if (nn::Kivo_Net_SetInputShape(net_, i, dims) != nn::Result::kOk) return kHtpBadArgument;
      nn::Kivo_Net_SetInputLayout(net_, i, nn::Layout::kNchw);
      nn::Kivo_Net_SetInputAlign(net_, i, kPacked);
      nn::Kivo_Net_SetInputDataType(net_, i, nn::QenN_DataType::kFloat32);
      nn::Kivo_Net_SetInputData(net_, i, copy != nullptr ? copy : inputs[i].data);
    }
    for (uint32_t i = 0; i < outputCount; ++i) {
      float* copy = copies[inputCount + i].get();
      const int32_t dims[] = {itemsOf(outputs[i]), static_cast<int32_t>(outputs[i].channels),
                              static_cast<int32_t>(outputs[i].height),
                              static_cast<int32_t>(outputs[i].width), 0};
      nn::Kivo_Net_SetOutputShape(net_, i, dims);
      nn::Kivo_Net_SetOutputLayout(net_, i, nn::Layout::kNchw);
      nn::Kivo_Net_SetOutputAlign(net_, i, kPacked);
      nn::Kivo_Net_SetOutputDataType(net_, i, nn::QenN_DataType::kFloat32);
      nn::Kivo_Net_SetOutputData(net_, i, copy != nullptr ? copy : outputs[i].data);
    }
    const nn::Result result = nn::Kivo_Net_Forward(net_, nullptr);
    if (result != nn::Result::kOk) return kHtpNetFailed + static_cast<int>(result);
    for (uint32_t i = 0; i < outputCount; ++i) {
      const float* copy = copies[inputCount + i].get();
      if (copy == nullptr) continue;
      auto* halves = static_cast<uint16_t*>(outputs[i].data);
      const size_t count = outputs[i].byteSize / 2;
      for (size_t k = 0; k < count; ++k) halves[k] = nn::floatToHalf(copy[k]);
    }
    return 0;
  }

  // One float copy for each half tensor, inputs first; null for a float one.
  static bool makeFloatCopies(const HtpTensorDesc* inputs, uint32_t inputCount,
                              const HtpTensorDesc* outputs, uint32_t outputCount,
                              std::vector<platform::HeapArray<float>>* copies) {
    try {
      copies->resize(size_t{inputCount} + outputCount);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (uint32_t i = 0; i < inputCount + outputCount; ++i) {
      const HtpTensorDesc& desc = i < inputCount ? inputs[i] : outputs[i - inputCount];
      if (desc.bytesPerElement != 2) continue;
      (*copies)[i] = platform::allocateZeroed<float>(desc.byteSize / 2);
      if (!(*copies)[i]) return false;
    }
    return true;
  }

  // A planar descriptor's item count; its length is a whole number of items (see fitsPlanar).
  static int32_t itemsOf(const HtpTensorDesc& desc) {
    const uint64_t item = uint64_t{desc.height} * desc.width * desc.channels * desc.bytesPerElement;
    return static_cast<int32_t>(desc.byteSize / item);
  }

 private:
  // `populate`: the workspace made resident at once (see htpPopulateWorkspaces).
  int create(const ContainerContents& model, bool populate) {
    image_ = copyBlock(model.image);
    params_ = copyBlock(model.params);
    if (!image_ || !params_) return kHtpNoMemory;
    // The size query reads the image's leading bytes, which a short one does not have.
    if (model.image.size() < nn::Kivo_Net_GetHeaderSize()) {
      return kHtpNetFailed + static_cast<int>(nn::Result::kNoMemory);
    }
    const uint64_t workspaceBytes = nn::Kivo_Net_Query(image_.get(), nn::kQueryWorkspaceSize);
    if (workspaceBytes > UINT32_MAX) return kHtpNoMemory;
    if (workspaceBytes != 0) {
      workspace_ = Block(static_cast<uint8_t*>(
          populate ? platform::allocatePopulatedBlock(workspaceBytes, nn::kScratchAlignment)
                   : platform::allocateBlock(workspaceBytes, nn::kScratchAlignment, true)));
      if (!workspace_) return kHtpNoMemory;
    }
    const nn::Result result =
        nn::Kivo_Net_Create(&net_, image_.get(), static_cast<uint32_t>(model.image.size()),
                            params_.get(), static_cast<uint32_t>(model.params.size()),
                            workspace_.get(), static_cast<uint32_t>(workspaceBytes), nullptr);
    if (result != nn::Result::kOk) {
      net_ = nullptr;
      return kHtpNetFailed + static_cast<int>(result);
    }
    return model.planar != 0 ? 0 : bindTiles(model);
  }

  // The denoisers' nets read and write float planes of their own, which each run fills from the
  // interleaved tile and empties into it.
  int bindTiles(const ContainerContents& model) {
    const size_t plane = size_t{model.tileHeight} * model.tileWidth;
    input_ = platform::allocateZeroed<float>(plane * model.inputChannels);
    output_ = platform::allocateZeroed<float>(plane * model.outputChannels);
    if (!input_ || !output_) {
      (void)nn::Kivo_Net_Destroy(net_);
      net_ = nullptr;
      return kHtpNoMemory;
    }
    const auto height = static_cast<int32_t>(model.tileHeight);
    const auto width = static_cast<int32_t>(model.tileWidth);
    const int32_t inDims[] = {1, static_cast<int32_t>(model.inputChannels), height, width, 0};
    const int32_t outDims[] = {1, static_cast<int32_t>(model.outputChannels), height, width, 0};
    static_cast<void>(nn::Kivo_Net_SetInputShape(net_, 0, inDims));
    nn::Kivo_Net_SetInputLayout(net_, 0, nn::Layout::kNchw);
    nn::Kivo_Net_SetInputAlign(net_, 0, kPacked);
    nn::Kivo_Net_SetInputDataType(net_, 0, nn::QenN_DataType::kFloat32);
    nn::Kivo_Net_SetInputData(net_, 0, input_.get());
    if (model.levelInputs != 0) {
      const int32_t levelDims[] = {1, 1, 1, 1, 0};
      static_cast<void>(nn::Kivo_Net_SetInputShape(net_, 1, levelDims));
      nn::Kivo_Net_SetInputLayout(net_, 1, nn::Layout::kNchw);
      nn::Kivo_Net_SetInputAlign(net_, 1, kPacked);
      nn::Kivo_Net_SetInputDataType(net_, 1, nn::QenN_DataType::kFloat32);
      nn::Kivo_Net_SetInputData(net_, 1, &level_);
    }
    nn::Kivo_Net_SetOutputShape(net_, 0, outDims);
    nn::Kivo_Net_SetOutputLayout(net_, 0, nn::Layout::kNchw);
    nn::Kivo_Net_SetOutputAlign(net_, 0, kPacked);
    nn::Kivo_Net_SetOutputDataType(net_, 0, nn::QenN_DataType::kFloat32);
    nn::Kivo_Net_SetOutputData(net_, 0, output_.get());
    return 0;
  }

  // Interleaved 16-bit samples to planes of [0, 1].
  static void unpack(const uint16_t* samples, uint32_t channels, size_t plane, float* planes) {
    constexpr float kScale = 1.0F / 65535.0F;
    size_t i = 0;
    if (channels == 3 || channels == 4) {
      // The usual three or four channels a vector of pixels at a time: the same product of each.
      const hn::ScalableTag<float> d;
      const hn::Rebind<uint16_t, decltype(d)> d16;
      const hn::Rebind<int32_t, decltype(d)> d32;
      const auto toPlane = [&](auto sample, uint32_t c) {
        const auto level = hn::ConvertTo(
            d, hn::BitCast(d32, hn::PromoteTo(hn::Rebind<uint32_t, decltype(d)>(), sample)));
        hn::StoreU(hn::Mul(level, hn::Set(d, kScale)), d, planes + c * plane + i);
      };
      for (; i + hn::Lanes(d) <= plane; i += hn::Lanes(d)) {
        hn::Vec<decltype(d16)> s0, s1, s2, s3;
        if (channels == 3) {
          hn::LoadInterleaved3(d16, samples + i * 3, s0, s1, s2);
        } else {
          hn::LoadInterleaved4(d16, samples + i * 4, s0, s1, s2, s3);
          toPlane(s3, 3);
        }
        toPlane(s0, 0);
        toPlane(s1, 1);
        toPlane(s2, 2);
      }
    }
    for (; i < plane; ++i) {
      for (uint32_t c = 0; c < channels; ++c)
        planes[c * plane + i] = samples[i * channels + c] * kScale;
    }
  }

  // And back, rounded to nearest (halves away from zero) and held to the 16-bit range.
  static void pack(const float* planes, uint32_t channels, size_t plane, uint16_t* samples) {
    size_t i = 0;
    if (channels == 3 || channels == 4) {
      // A vector of pixels at a time. The level v x 65535 of a held v lies in [0, 65535], so its
      // whole part, plus one when the exact remainder reaches a half, is what lround gives; a NaN
      // gives 0 either way.
      const hn::ScalableTag<float> d;
      const hn::Rebind<int32_t, decltype(d)> d32;
      const hn::Rebind<uint16_t, decltype(d)> d16;
      const auto toSample = [&](uint32_t c) {
        const auto held =
            hn::Min(hn::Max(hn::LoadU(d, planes + c * plane + i), hn::Zero(d)), hn::Set(d, 1.0F));
        const auto level = hn::Mul(held, hn::Set(d, 65535.0F));
        const auto whole = hn::ConvertTo(d32, level);
        const auto up = hn::Ge(hn::Sub(level, hn::ConvertTo(d, whole)), hn::Set(d, 0.5F));
        const auto rounded = hn::Sub(whole, hn::VecFromMask(d32, hn::RebindMask(d32, up)));
        return hn::DemoteTo(d16, rounded);
      };
      for (; i + hn::Lanes(d) <= plane; i += hn::Lanes(d)) {
        if (channels == 3) {
          hn::StoreInterleaved3(toSample(0), toSample(1), toSample(2), d16, samples + i * 3);
        } else {
          hn::StoreInterleaved4(toSample(0), toSample(1), toSample(2), toSample(3), d16,
                                samples + i * 4);
        }
      }
    }
    for (; i < plane; ++i) {
      for (uint32_t c = 0; c < channels; ++c) {
        const float v = std::clamp(planes[c * plane + i], 0.0F, 1.0F);
        samples[i * channels + c] = static_cast<uint16_t>(std::lround(v * 65535.0F));
      }
    }
  }

  Block image_;
  Block params_;
  Block workspace_;  // outlives the net, which the destructor's body destroys
  platform::HeapArray<float> input_;
  platform::HeapArray<float> output_;
  float level_ = 0.0F;
  nn::QenN_Net* net_ = nullptr;
};

// The nets of a model: at most `limit` of them, each lent to one call at a time.
class NetPool {
 public:
  // Waits for a free net; one more is made when all are lent and the limit allows it.
  NetCopy* take() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !idle_.empty() || made_ < limit_; });
    if (!idle_.empty()) {
      NetCopy* net = idle_.back();
      idle_.pop_back();
      return net;
    }
    ++made_;
    return &nets_[made_ - 1];
  }

  void give(NetCopy* net) {
    {
      const std::lock_guard lock(mutex_);
      idle_.push_back(net);
    }
    free_.notify_one();
  }

  void limit(int nets) {
    const std::lock_guard lock(mutex_);
    limit_ = std::clamp(nets, std::max(made_, 1), kHtpJobSlots);
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  NetCopy nets_[kHtpJobSlots];
  std::vector<NetCopy*> idle_;
  int made_ = 0;
  int limit_ = kHtpJobSlots;
};

// Runs `work` on a net of the pool, one call of a job index at a time.
class JobSlot {
 public:
  template <typename Work>
  int run(NetPool& pool, Work work) {
    const std::lock_guard lock(mutex_);
    NetCopy* net = pool.take();
    const int status = work(*net);
    pool.give(net);
    return status;
  }

 private:
  std::mutex mutex_;
};

struct LoadedModel {
  std::vector<uint8_t> blob;
  ContainerContents contents;
  bool populate = false;  // the nets' workspaces made resident at once
  NetPool nets;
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

// A planar tensor: memory, elements of 2 or 4 bytes, and a length of one or more whole items.
bool fitsPlanar(const HtpTensorDesc& desc) {
  const uint64_t item = uint64_t{desc.height} * desc.width * desc.channels * desc.bytesPerElement;
  return desc.data != nullptr && (desc.bytesPerElement == 2 || desc.bytesPerElement == 4) &&
         item != 0 && desc.byteSize % item == 0 && desc.byteSize / item >= 1 &&
         desc.byteSize / item <= INT32_MAX && desc.height <= INT32_MAX && desc.width <= INT32_MAX &&
         desc.channels <= INT32_MAX;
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
  // Tests watch the tiles here and make chosen jobs fail; nothing answers otherwise.
  if (const int refused = zephyl::platform::announceCall(zephyl::platform::Service::kDspRunTile,
                                                         {job, inputCount, outputCount, 0});
      refused != 0)
    return refused;
  const zephyl::ContainerContents& contents = loaded->contents;
  if (contents.planar != 0) {
    if (!std::all_of(inputs, inputs + inputCount, zephyl::fitsPlanar) ||
        !std::all_of(outputs, outputs + outputCount, zephyl::fitsPlanar))
      return zephyl::kHtpBadArgument;
    return loaded->slots[job].run(loaded->nets, [&](zephyl::NetCopy& net) {
      return net.runPlanar(contents, loaded->populate, inputs, inputCount, outputs, outputCount);
    });
  }
  // A net that takes a level gets it as the second input, and only such a net takes two.
  if (inputCount != 1 + contents.levelInputs ||
      !zephyl::fits(inputs[0], contents, contents.inputChannels) ||
      (contents.levelInputs != 0 && !zephyl::fitsLevel(inputs[1])) ||
      !zephyl::fits(outputs[0], contents, contents.outputChannels))
    return zephyl::kHtpBadArgument;
  return loaded->slots[job].run(loaded->nets, [&](zephyl::NetCopy& net) {
    return net.run(contents, loaded->populate, inputs, outputs[0]);
  });
}

extern "C" int AEECEF31B86E4DE2B85D675D1CA246CC(void** model, int /*threads*/) {
  if (model == nullptr) return 0;
  delete static_cast<zephyl::LoadedModel*>(*model);
  *model = nullptr;
  return 0;
}

namespace zephyl {

int htpLimitNets(void* model, int nets) {
  auto* loaded = static_cast<LoadedModel*>(model);
  if (loaded == nullptr || nets < 1) return kHtpBadArgument;
  loaded->nets.limit(nets);
  return 0;
}

int htpPopulateWorkspaces(void* model, bool populate) {
  auto* loaded = static_cast<LoadedModel*>(model);
  if (loaded == nullptr) return kHtpBadArgument;
  loaded->populate = populate;
  return 0;
}

}  // namespace zephyl

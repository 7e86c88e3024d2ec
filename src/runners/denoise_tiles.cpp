/*
 * Provides the parts around a denoising network that works on tiles: the grid of overlapping
 * tiles, the tables that code samples for the network and decode its results, and two executors.
 * DspTileExecutor keeps a pair of buffers for each job and passes the job's number along with the
 * call. EngineTileExecutor has one net and points it at a slot's buffers before each run. Either
 * must be set up, by load or create, before run is called.
 */
#include "runners/denoise_tiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/fastrpc.h"

namespace zephyl {

TileGrid TileGrid::cover(int height, int width) {
  // Sides up to one tile give a single tile; the counts never drop below one.
  const auto steps = [](int side) {
    // Rounds up the number of steps left after the first overlap. With a step of 100 and an
    // overlap of 20, a side of 250 gives (230 + 99) / 100 = 3 tiles and is padded to 320.
    return std::max(1, (side - kTileOverlap + kTileStep - 1) / kTileStep);
  };
  TileGrid grid;
  grid.rows = steps(height);
  grid.columns = steps(width);
  grid.paddedHeight = kTileOverlap + grid.rows * kTileStep;
  grid.paddedWidth = kTileOverlap + grid.columns * kTileStep;
  grid.originY.resize(grid.count());
  grid.originX.resize(grid.count());
  for (int t = 0; t < grid.count(); ++t) {
    // Tiles are numbered row by row, so the quotient is the tile's row and the remainder its
    // column.
    grid.originY[t] = t / grid.columns * kTileStep;
    grid.originX[t] = t % grid.columns * kTileStep;
  }
  return grid;
}

// Sizes the tables for every input value and every 16-bit code. Running out of memory becomes a
// false return, so no exception reaches the builders' callers.
bool GammaTables::allocate(int inBits) {
  maxIn = (1 << inBits) - 1;
  try {
    forward.resize(maxIn + 1);
    forward16.resize(maxIn + 1);
    inverse.resize(65536);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool GammaTables::build(int inBits, int outBits, double gain) {
  if (!allocate(inBits)) return false;
  const double maxOut = (1 << outBits) - 1;
  for (int i = 0; i <= maxIn; ++i) {
    // The gain is applied and clipped before the curve, and the inverse table divides it out
    // again. With 10 bits on both sides and a gain of 2, inputs from 512 up all code as 65535,
    // which decodes to 1023 / 2, truncated to 511.
    const double x = std::min(gain * i, static_cast<double>(maxIn)) / maxIn;
    forward[i] = static_cast<float>(std::pow(x, 1.0 / 2.2));
    forward16[i] = static_cast<uint16_t>(forward[i] * 65535.0F);
  }
  for (int j = 0; j < 65536; ++j) {
    const double v = maxOut * std::pow(j / 65535.0, 2.2) / gain;
    // A gain below 1 can lift the value past 16 bits, so it is capped before the conversion.
    inverse[j] = static_cast<uint16_t>(std::min(v, 65535.0));
  }
  return true;
}

// Builds a generalised Anscombe transform, 2 * sqrt(a * x + c) / a, which makes the noise about
// equally strong at all brightnesses. Both tables are made for the reference gain alone, and
// `divisor` scales the two variances down.
bool GammaTables::buildVarianceStabilising(int inBits, int outBits, int divisor) {
  if (!allocate(inBits)) return false;
  const auto maxOut = static_cast<float>((1 << outBits) - 1);
  const auto d = static_cast<float>(divisor);
  // The noise of a sample x in [0, 1] at gain g: shot noise that grows with shotVariance(g) x and
  // read noise of variance readVariance(g), as the models' sensor was measured.
  const auto shotVariance = [d](float g) {
    return (0.000211220002F / d * g + 0.00412954018F / d) / 255.0F;
  };
  const auto readVariance = [d](float g) {
    return (-3.17199992e-5F / d * g + 1.50000005e-7F / d * g * g + 0.0651466921F / d) / 65025.0F;
  };
  constexpr float kReferenceGain = 50.0F;
  constexpr float kBlackShift = 0.0625F - 0.06225978F;  // moves the black level to its own place
  const float a = shotVariance(kReferenceGain);
  // c is positive, so even black gets a code above zero.
  const float c = 3.0F / 8.0F * a * a + std::max(readVariance(kReferenceGain), 0.0F);
  // The transform's value at x = 1 for the reference gain, so that white codes as 1.
  const float a50 = shotVariance(50.0F);
  const float norm =
      2.0F *
      std::sqrt(
          std::max(3.0F / 8.0F * a50 * a50 + std::max(readVariance(50.0F), 0.0F) + a50, 0.0F)) /
      a50;
  const auto fmaxIn = static_cast<float>(maxIn);
  for (int i = 0; i <= maxIn; ++i) {
    const float x = std::clamp(static_cast<float>(i) / fmaxIn + kBlackShift, 0.0F, 1.0F);
    forward[i] = 2.0F * std::sqrt(std::max(a * x + c, 0.0F)) / norm / a;
    // Float rounding may leave white slightly above 1, and converting more than 65535 to 16 bits
    // would be undefined.
    forward16[i] = static_cast<uint16_t>(std::min(forward[i] * 65535.0F, 65535.0F));
  }
  for (int j = 0; j < 65536; ++j) {
    // Undoes the forward steps in reverse: t is sqrt(a * x + c) again, so squaring, removing c and
    // dividing by a returns x. Codes below that of black come out negative and are clamped to 0.
    const float t = a * (static_cast<float>(j) / 65535.0F * norm) / 2.0F;
    const float x = (t * t - c) / a - kBlackShift;
    inverse[j] = static_cast<uint16_t>(std::clamp(x, 0.0F, 1.0F) * maxOut);
  }
  return true;
}

TileRange jobTiles(int tiles, int jobs, int job) {
  // The end of one job is the start of the next by the same formula, so there are no gaps or
  // overlaps: 10 tiles for 4 jobs split at 2, 5 and 7. With fewer tiles than jobs some ranges are
  // empty. The product is 64-bit so that it cannot overflow.
  const auto at = [&](int k) { return static_cast<int>(int64_t{tiles} * k / jobs); };
  return {at(job), job == jobs - 1 ? tiles : at(job + 1)};
}

// Fills the whole input with mid-grey, the same level in both codings. The coding also decides the
// sample type behind input_, so it has to match the buffer.
void TileView::fill() const {
  constexpr size_t kSamples = plane();
  if (coding_ == TileExecutor::Coding::kInterleaved16) {
    std::fill_n(static_cast<uint16_t*>(input_), kSamples * channels_, uint16_t{32767});
  } else {
    std::fill_n(static_cast<float*>(input_), kSamples * channels_, 32767.0F / 65535.0F);
  }
}

DspTileExecutor::~DspTileExecutor() { (void)release(); }

Status DspTileExecutor::release() {
  Status status = kOk;
  if (model_ != nullptr) status = AEECEF31B86E4DE2B85D675D1CA246CC(&model_, kDspJobs);
  freeSlices();
  return status;
}

Status DspTileExecutor::load(std::span<const uint8_t> container, int channels, bool sharedMemory) {
  // Must come before shared_ changes, because freeSlices picks the way to free by the old value.
  freeSlices();
  suspend();
  // Just a view: resume reads these bytes again after a suspend, so the caller has to keep them
  // alive.
  container_ = container;
  channels_ = channels;
  shared_ = sharedMemory;
  ZEPHYL_TRY(resume());

  const uint32_t bytes = uint32_t{kTileSide} * kTileSide * channels * 2;
  for (int k = 0; k < kDspJobs; ++k) {
    for (HtpTensorDesc* desc : {&inputs_[k][0], &outputs_[k]}) {
      *desc = {kTileSide, kTileSide, static_cast<uint32_t>(channels), 2, bytes, nullptr, 0};
      desc->data = shared_ ? rpcmem_alloc(kRpcSystemHeap, kRpcCached, static_cast<int>(bytes))
                           : ::operator new(bytes, std::nothrow);
      // Buffers obtained so far stay in their descriptors, where freeSlices finds them.
      if (desc->data == nullptr) return kOutOfMemory;
      // A network channel that no image channel feeds reads zeros.
      std::memset(desc->data, 0, bytes);
    }
  }
  return kOk;
}

// Adds the level as a second input of one 16-bit value. The descriptors point into levels_ of this
// very object, so they would not survive its being copied or moved.
void DspTileExecutor::setLevel(uint16_t level) {
  inputCount_ = 2;
  for (int k = 0; k < kDspJobs; ++k) {
    levels_[k] = level;
    inputs_[k][1] = {1, 1, 1, 2, 2, &levels_[k], 0};
  }
}

// A non-null model_ counts as loaded, which makes repeated calls cheap.
Status DspTileExecutor::resume() {
  if (model_ != nullptr) return kOk;
  ZEPHYL_TRY(CCB5B844294943439300B23462F609A1(&model_, 0, container_.data(),
                                              static_cast<uint32_t>(container_.size()), kDspJobs));
  ZEPHYL_TRY(htpLimitNets(model_, nets_));
  return htpPopulateWorkspaces(model_, populate_);
}

void DspTileExecutor::suspend() { (void)AEECEF31B86E4DE2B85D675D1CA246CC(&model_, kDspJobs); }

Status DspTileExecutor::run(int slot) {
  return FE167F1E55804B3CA4E59B5B26975B99(model_, inputs_[slot], inputCount_, &outputs_[slot], 1,
                                          slot, kDspJobs);
}

void DspTileExecutor::freeSlices() {
  for (int k = 0; k < kDspJobs; ++k) {
    // The level input is left out, as its data is a member and not an allocation.
    for (HtpTensorDesc* desc : {&inputs_[k][0], &outputs_[k]}) {
      if (desc->data == nullptr) continue;
      if (shared_) {
        rpcmem_free(desc->data);
      } else {
        ::operator delete(desc->data);
      }
      desc->data = nullptr;
    }
  }
}

Status EngineTileExecutor::create(const EngineModel& model, int channels, const char* tag,
                                  int slots) {
  channels_ = channels;
  // Forgets the earlier slot: the buffers below may move, and bind would otherwise skip slot 0 and
  // leave the old addresses in the net.
  bound_ = -1;
  try {
    input_.assign(tileSize() * slots, 0.0F);
    output_.assign(tileSize() * slots, 0.0F);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ZEPHYL_TRY(blocks_.create(model, tag));
  nn::QenN_Net* net = blocks_.net();
  const int32_t dims[] = {1, channels, kTileSide, kTileSide, 1};
  const int32_t packed[] = {1, 1, 1, 1};
  static_cast<void>(nn::Kivo_Net_SetInputShape(net, 0, dims));
  nn::Kivo_Net_SetInputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetInputAlign(net, 0, packed);
  nn::Kivo_Net_SetInputDataType(net, 0, nn::QenN_DataType::kFloat32);
  nn::Kivo_Net_SetOutputShape(net, 0, dims);
  nn::Kivo_Net_SetOutputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetOutputAlign(net, 0, packed);
  nn::Kivo_Net_SetOutputDataType(net, 0, nn::QenN_DataType::kFloat32);
  // The net has to know its shapes and types first; after this slot 0 is ready.
  bind(0);
  return kOk;
}

// Skips the engine calls when the slot is already bound. After unbind it does nothing until create
// resets bound_.
void EngineTileExecutor::bind(int slot) {
  if (slot == bound_ || bound_ == kDetached) return;
  nn::Kivo_Net_SetInputData(blocks_.net(), 0, input(slot));
  nn::Kivo_Net_SetOutputData(blocks_.net(), 0, const_cast<void*>(output(slot)));
  bound_ = slot;
}

// Describes and binds an input besides the tile. Neither bind nor unbind touches it, as both deal
// with index 0.
void EngineTileExecutor::bindExtraInput(int index, const int32_t (&dims)[5], float* data) {
  nn::QenN_Net* net = blocks_.net();
  if (net == nullptr) return;
  const int32_t packed[] = {1, 1, 1, 1};
  static_cast<void>(nn::Kivo_Net_SetInputShape(net, index, dims));
  nn::Kivo_Net_SetInputLayout(net, index, nn::Layout::kNchw);
  nn::Kivo_Net_SetInputAlign(net, index, packed);
  nn::Kivo_Net_SetInputDataType(net, index, nn::QenN_DataType::kFloat32);
  nn::Kivo_Net_SetInputData(net, index, data);
}

void EngineTileExecutor::unbind() {
  if (!blocks_.created()) return;
  nn::Kivo_Net_SetInputData(blocks_.net(), 0, nullptr);
  nn::Kivo_Net_SetOutputData(blocks_.net(), 0, nullptr);
  bound_ = kDetached;
}

Status EngineTileExecutor::run(int slot) {
  // A net that could not be created fails every tile with the engine's own code for that.
  if (!blocks_.created()) return static_cast<Status>(nn::Result::kRunFailed);
  // All slots share one net and this changes its data pointers, so two runs on one executor must
  // not overlap.
  bind(slot);
  return static_cast<Status>(nn::Kivo_Net_Forward(blocks_.net(), nullptr));
}

}  // namespace zephyl

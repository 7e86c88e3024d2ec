// What the two denoisers share: the tile grid, the gamma tables, the split of the tiles into jobs
// and the executors that run one tile through a network, on the DSP or in the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/htp_runtime.h"
#include "imgcore/status.h"
#include "runners/net_blocks.h"

namespace zephyl {

// A denoiser's networks: the DSP's container and the engine's model, either of which may be empty.
struct DenoiserModel {
  std::span<const uint8_t> dspContainer;
  EngineModel engine;
};

inline constexpr int kTileSide = 512;
inline constexpr int kTileOverlap = 32;
inline constexpr int kTileStep = kTileSide - kTileOverlap;
inline constexpr int kDspJobs = 4;

// Tiles of kTileSide overlapping by kTileOverlap, in raster order, over a height x width area (in
// pixels or quads). Always at least one tile.
struct TileGrid {
  int rows = 0;
  int columns = 0;
  int paddedHeight = 0;  // kTileOverlap + rows x kTileStep
  int paddedWidth = 0;
  std::vector<int> originY;
  std::vector<int> originX;

  int count() const { return rows * columns; }
  bool firstRow(int tile) const { return tile / columns == 0; }
  bool lastRow(int tile) const { return tile / columns == rows - 1; }
  bool firstColumn(int tile) const { return tile % columns == 0; }
  bool lastColumn(int tile) const { return tile % columns == columns - 1; }

  static TileGrid cover(int height, int width);
};

// How a network codes its samples. A model's family is part of what it was trained on.
enum class TableFamily : uint8_t {
  kGamma = 0,                // a power law of 1 / 2.2
  kVarianceStabilising = 1,  // a root that evens the noise out over the levels
  kSigned = 2,               // samples of either sign, the sign carried through the power law
};

// The network's coding: samples of inBits to [0, 1] and back to outBits. Both directions
// truncate.
struct GammaTables {
  std::vector<float> forward;       // by input sample, maxIn + 1 entries
  std::vector<uint16_t> forward16;  // the same times 65535
  std::vector<uint16_t> inverse;    // by a 16-bit network value, 65536 entries
  int maxIn = 0;

  // The gamma family, after a gain. False when memory runs out.
  bool build(int inBits, int outBits, double gain);

  // The variance-stabilising family, in single precision as its models were trained: the noise
  // model of a reference gain, its variances divided by `divisor`. False when memory runs out.
  bool buildVarianceStabilising(int inBits, int outBits, int divisor);

 private:
  bool allocate(int inBits);
};

// Job `job` of `jobs` takes tiles [first, end) of `tiles`.
struct TileRange {
  int first;
  int end;
};
TileRange jobTiles(int tiles, int jobs, int job);

// A network that takes one tile at a time into a buffer of its own for each slot (a job index).
class TileExecutor {
 public:
  enum class Coding { kInterleaved16, kPlanarFloat };

  virtual ~TileExecutor() = default;
  virtual Coding coding() const = 0;
  virtual int channels() const = 0;
  virtual void* input(int slot) = 0;
  virtual const void* output(int slot) const = 0;
  virtual Status run(int slot) = 0;
};

// How a worker reads and writes a slot's buffers, whatever the executor's coding.
class TileView {
 public:
  TileView(TileExecutor& executor, int slot)
      : coding_(executor.coding()),
        channels_(executor.channels()),
        input_(executor.input(slot)),
        output_(executor.output(slot)) {}

  // Pixel index y x kTileSide + x, network channel c, input sample s.
  void put(const GammaTables& tables, size_t pixel, int c, int s) const {
    if (coding_ == TileExecutor::Coding::kInterleaved16) {
      static_cast<uint16_t*>(input_)[pixel * channels_ + c] = tables.forward16[s];
    } else {
      static_cast<float*>(input_)[plane() * c + pixel] = tables.forward[s];
    }
  }
  // Copies an input sample inside the tile, for the mirrored border.
  void copy(size_t to, size_t from, int c) const {
    if (coding_ == TileExecutor::Coding::kInterleaved16) {
      auto* in = static_cast<uint16_t*>(input_);
      in[to * channels_ + c] = in[from * channels_ + c];
    } else {
      auto* in = static_cast<float*>(input_);
      in[plane() * c + to] = in[plane() * c + from];
    }
  }
  // Fills the whole input with mid-grey.
  void fill() const;
  // The network value of an output sample in units of 1 / 65535, unheld.
  float level(size_t pixel, int c) const {
    if (coding_ == TileExecutor::Coding::kInterleaved16) {
      return static_cast<const uint16_t*>(output_)[pixel * channels_ + c];
    }
    return static_cast<const float*>(output_)[plane() * c + pixel] * 65535.0F;
  }

  // The 16-bit network value of an output sample, held to [0, 65535]; a NaN gives 0.
  int index(size_t pixel, int c) const {
    if (coding_ == TileExecutor::Coding::kInterleaved16) {
      return static_cast<const uint16_t*>(output_)[pixel * channels_ + c];
    }
    const float v = static_cast<const float*>(output_)[plane() * c + pixel];
    return v > 0.0F ? (v < 1.0F ? static_cast<int>(v * 65535.0F) : 65535) : 0;
  }

 private:
  static constexpr size_t plane() { return size_t{kTileSide} * kTileSide; }

  TileExecutor::Coding coding_;
  int channels_;
  void* input_;
  const void* output_;
};

// The DSP runtime's model with a pair of 16-bit tile slices for each of kDspJobs jobs. The slices
// are FastRPC buffers when `sharedMemory` is set, else heap blocks.
class DspTileExecutor final : public TileExecutor {
 public:
  ~DspTileExecutor() override;

  // The runtime's load result, or kOutOfMemory. The slices start zeroed. The container must
  // outlive the executor, which loads it again after a suspend.
  Status load(std::span<const uint8_t> container, int channels, bool sharedMemory);

  // Releases the model and the slices: the runtime's release result.
  Status release();

  // Between runs the model is unloaded, and with it the nets that the runtime made for the jobs
  // and their workspaces (tens of MB each), which would otherwise stay resident between captures
  // and through the rest of a capture. Resume before the jobs start (the runtime's load result)
  // and suspend after they have all ended; the slices and the level stay.
  Status resume();
  void suspend();

  // Gives every slot a second input of one 16-bit sample holding `level`, for nets that take a
  // noise level beside the tile.
  void setLevel(uint16_t level);

  // The most tiles that the runtime runs at once, whatever the number of jobs: each holds a copy
  // of the net with a workspace of its own. Set it before the load; it holds for every resume.
  void limitNets(int nets) { nets_ = nets; }

  // Whether the nets' workspaces are made resident when the nets are made (htpPopulateWorkspaces),
  // for a denoiser that runs after the peak of memory. Set it before the load; it holds for every
  // resume.
  void populateWorkspaces(bool populate) { populate_ = populate; }

  Coding coding() const override { return Coding::kInterleaved16; }
  int channels() const override { return channels_; }
  void* input(int slot) override { return inputs_[slot][0].data; }
  const void* output(int slot) const override { return outputs_[slot].data; }
  Status run(int slot) override;

 private:
  void freeSlices();

  std::span<const uint8_t> container_;
  void* model_ = nullptr;
  int channels_ = 0;
  bool shared_ = false;
  uint32_t inputCount_ = 1;
  int nets_ = kDspJobs;
  bool populate_ = false;
  HtpTensorDesc inputs_[kDspJobs][2]{};  // the tile, and the level when there is one
  HtpTensorDesc outputs_[kDspJobs]{};
  uint16_t levels_[kDspJobs] = {};
};

// The engine's net over float tiles in planes, with a pair of buffers for each of `slots` slots;
// a run binds the net to its slot's pair.
class EngineTileExecutor final : public TileExecutor {
 public:
  // The engine's creation result; kOutOfMemory for the tile buffers.
  Status create(const EngineModel& model, int channels, const char* tag, int slots = 1);
  void release() { blocks_.release(); }

  // Binds the net's input `index` of shape `dims` (N, C, H, W, D) to floats of the caller's,
  // which must outlive the runs. For nets that take a noise level or map beside the tile.
  void bindExtraInput(int index, const int32_t (&dims)[5], float* data);

  nn::QenN_Net* net() const { return blocks_.net(); }
  bool onOpenCl() const { return blocks_.device() == nn::QenN_DeviceCode::kOpenCl; }
  // Leaves the net's input and output on the device, for a stage of kernels around it.
  void unbind();

  Coding coding() const override { return Coding::kPlanarFloat; }
  int channels() const override { return channels_; }
  void* input(int slot) override { return input_.data() + tileSize() * slot; }
  const void* output(int slot) const override { return output_.data() + tileSize() * slot; }
  Status run(int slot) override;

 private:
  size_t tileSize() const { return size_t{kTileSide} * kTileSide * channels_; }
  void bind(int slot);

  static constexpr int kDetached = -2;  // unbound for good, as the stage wants

  NetBlocks blocks_;
  int channels_ = 0;
  int bound_ = -1;
  std::vector<float> input_;
  std::vector<float> output_;
};

// The first nonzero result a job meets, kept however many follow.
struct JobResult {
  Status status = kOk;
  void record(Status result) {
    if (status == kOk) status = result;
  }
};

}  // namespace zephyl

// The CPU 3-D pooling. Each batch item is copied once with its pads and the tail that rounding up
// adds, so that no window tests a border; each block of output positions then gathers the rows it
// reads, four channels side by side, and a kernel takes the maximum or the mean of every window.
#include <algorithm>
#include <cstring>
#include <limits>

#include "nn/core/scratch.h"
#include "nn/core/window.h"
#include "nn/ops/volume/pooling3d.h"
#include "nn/ops/volume/volume.h"

namespace zephyl::nn {
namespace {

constexpr int kLanes = 4;  // channels side by side in the packing buffer
constexpr size_t kAreaAlignment = 64;
constexpr float kLowestFloat = -3.4028235e38F;  // pads never win a maximum

// One axis: the input, the window, and what the padded buffer holds.
struct Axis {
  int length = 0;
  int kernel = 0;
  int stride = 0;
  int front = 0;
  int back = 0;
  int outputs = 0;
  int beyond = 0;  // r: how far the last window reaches past the back pad
  int tail = 0;    // positions after the back pad, for the last window

  int padded() const { return front + length + back + tail; }

  // The divisor of an average at output position o, by the convention. In 64 bits: without a
  // tail, the end that the count stops at lies up to twice the padded length away.
  int64_t count(int o, uint32_t convention) const {
    const int64_t a = int64_t{o} * stride - front;
    if (convention == 1) return std::min(a + kernel, int64_t{length}) - std::max<int64_t>(a, 0);
    const int64_t countedTail = convention == 0 ? tail : 0;
    return std::min(a + kernel, int64_t{length} + back + countedTail - beyond) -
           std::max<int64_t>(a, -front);
  }
};

struct Geometry {
  bool bytes = false;
  uint32_t convention = 0;
  bool average = false;
  int channels = 0;
  Axis d, h, w;
  int positions = 4;  // outputs along W per kernel call

  Extent3 padded() const { return {d.padded(), h.padded(), w.padded()}; }
  bool copies() const {
    return d.padded() != d.length || h.padded() != h.length || w.padded() != w.length;
  }
  int elementBytes() const { return bytes ? 1 : 4; }
  int rowAlignment() const { return bytes ? 8 : 4; }
  int packedWidth() const { return w.kernel + (positions - 1) * w.stride; }
  ptrdiff_t packedPlane() const { return ptrdiff_t{h.kernel} * packedWidth() * kLanes; }
  ptrdiff_t packedBlock() const { return d.padded() * packedPlane(); }
  int blocks() const { return (channels + kLanes - 1) / kLanes; }

  size_t paddedBytes() const {
    if (!copies()) return 0;
    return alignUp(static_cast<size_t>(channels) * d.padded() * h.padded() *
                       alignUp(w.padded(), rowAlignment()) * elementBytes(),
                   kAreaAlignment);
  }
  size_t packedBytes() const {
    return static_cast<size_t>(blocks()) * packedBlock() * elementBytes();
  }
};

constexpr int positionsOf(bool bytes) { return bytes ? 8 : 4; }

// Whether the padded copy and the packing buffer of a window that the output follows fit what
// a tensor holds, worked out in 64 bits before any of it is narrowed to an int.
bool holdsBuffers(const Pooling3DOp& op) {
  const QenN_Pooling3DLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const auto padded = [](int64_t length, int64_t kernel, int64_t stride, int64_t front,
                         int64_t back, int64_t outputs) {
    const int64_t reach = (outputs - 1) * stride + kernel;
    return std::max(front + length + back, reach);
  };
  const int64_t depth =
      padded(in.d, layer.kernel.d, layer.stride.d, layer.pad_front, layer.pad_back, out.d);
  const int64_t rows =
      padded(in.h, layer.kernel.h, layer.stride.h, layer.pad_top, layer.pad_bottom, out.h);
  const int64_t columns =
      padded(in.w, layer.kernel.w, layer.stride.w, layer.pad_left, layer.pad_right, out.w);
  const bool bytes = op.input().dataType == QenN_DataType::kUint8;
  const int64_t width =
      int64_t{layer.kernel.w} + (positionsOf(bytes) - 1) * int64_t{layer.stride.w};
  const int64_t lanes = alignUp(int64_t{in.c}, int64_t{kLanes});
  return holdsDims(1, in.c, rows, alignUp(columns, int64_t{8}), depth) &&
         holdsDims(1, lanes, std::max<int64_t>(layer.kernel.h, 1), std::max<int64_t>(width, 1),
                   depth);
}

Result checkGeometry(const Pooling3DOp& op) {
  if (op.layer.checkStoredWindow(op) == Result::kOk && holdsBuffers(op)) return Result::kOk;
  if (op.outputs.empty()) return Result::kBadArgument;
  const Dims& out = op.output().dims;
  return QENN_FAIL(Result::kBadArgument, "[ERROR] Output %dx%dx%d does not follow the window",
                   out.d, out.h, out.w);
}

Axis axisOf(int length, int kernel, int stride, int front, int back, int outputs) {
  Axis axis{length, kernel, stride, front, back, outputs};
  axis.beyond = (outputs - 1) * stride + kernel - (front + length + back);
  // Every convention keeps the tail in the buffer, so that no window reads past it; only the
  // first one counts it.
  axis.tail = std::max(axis.beyond, 0);
  return axis;
}

Geometry geometryOf(const Pooling3DOp& op) {
  const QenN_Pooling3DLayer& layer = op.layer;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  Geometry g;
  g.bytes = op.input().dataType == QenN_DataType::kUint8;
  g.convention = layer.pool_style;
  g.average = layer.pool_type == QenN_Pooling3DLayer::kAverage;
  g.channels = in.c;
  g.d = axisOf(in.d, layer.kernel.d, layer.stride.d, layer.pad_front, layer.pad_back, out.d);
  g.h = axisOf(in.h, layer.kernel.h, layer.stride.h, layer.pad_top, layer.pad_bottom, out.h);
  g.w = axisOf(in.w, layer.kernel.w, layer.stride.w, layer.pad_left, layer.pad_right, out.w);
  g.positions = positionsOf(g.bytes);
  return g;
}

template <class T>
struct Task {
  const T* packed;                 // the block of four channels
  std::array<T*, kLanes> outputs;  // rows of the output at this depth, from the first position
  int positions;                   // that exist
  int od;
  std::array<float, 8> reciprocals;  // of the averages' counts
};

template <class T>
using Acc = std::conditional_t<std::is_same_v<T, float>, float, uint32_t>;

// Kernel 0 takes the window from the geometry; others are 3x3x3 with that width stride.
template <class T, int Positions, bool Average, int Kernel = 0, int StrideW = 0>
void poolKernel(const Task<T>& task, const Geometry& g) {
  const Extent3 k =
      Kernel != 0 ? Extent3{Kernel, Kernel, Kernel} : Extent3{g.d.kernel, g.h.kernel, g.w.kernel};
  const int sW = StrideW != 0 ? StrideW : g.w.stride;
  const int width = g.packedWidth();
  Acc<T> values[Positions][kLanes];
  for (auto& position : values) {
    std::fill_n(position, kLanes, Average ? Acc<T>{} : std::numeric_limits<T>::lowest());
  }
  for (int kd = 0; kd < k.d; ++kd) {
    const T* plane = task.packed + (task.od * g.d.stride + kd) * g.packedPlane();
    for (int kh = 0; kh < k.h; ++kh) {
      const T* row = plane + ptrdiff_t{kh} * width * kLanes;
      for (int p = 0; p < Positions; ++p) {
        for (int kw = 0; kw < k.w; ++kw) {
          const T* x = row + (p * sW + kw) * kLanes;
          for (int j = 0; j < kLanes; ++j) {
            if constexpr (Average) {
              values[p][j] += static_cast<Acc<T>>(x[j]);
            } else {
              values[p][j] = std::max<Acc<T>>(values[p][j], x[j]);
            }
          }
        }
      }
    }
  }
  for (int j = 0; j < kLanes; ++j) {
    T* to = task.outputs[static_cast<size_t>(j)];
    if (to == nullptr) continue;
    for (int p = 0; p < task.positions; ++p) {
      if constexpr (!Average) {
        to[p] = static_cast<T>(values[p][j]);
      } else if constexpr (std::is_same_v<T, float>) {
        to[p] = values[p][j] * task.reciprocals[static_cast<size_t>(p)];
      } else {
        // Half up, on the input's scale: no requantisation.
        const float mean =
            static_cast<float>(values[p][j]) * task.reciprocals[static_cast<size_t>(p)] + 0.5F;
        to[p] = static_cast<T>(std::min(mean, 255.0F));
      }
    }
  }
}

template <class T>
using PoolKernel = void (*)(const Task<T>&, const Geometry&);

// The float maxima of 3x3x3 windows have kernels of their own, by (kD, kH, kW, sW, type).
struct KernelEntry {
  int kernel, strideW;
  PoolKernel<float> function;
};
constexpr KernelEntry kFloatKernels[] = {
    {3, 1, poolKernel<float, 4, false, 3, 1>},
    {3, 2, poolKernel<float, 4, false, 3, 2>},
};

template <class T>
PoolKernel<T> kernelFor(const Geometry& g) {
  if constexpr (std::is_same_v<T, float>) {
    for (const KernelEntry& entry : kFloatKernels) {
      const bool cube =
          g.d.kernel == entry.kernel && g.h.kernel == entry.kernel && g.w.kernel == entry.kernel;
      if (cube && g.w.stride == entry.strideW && !g.average) return entry.function;
    }
    return g.average ? poolKernel<float, 4, true> : poolKernel<float, 4, false>;
  } else {
    return g.average ? poolKernel<uint8_t, 8, true> : poolKernel<uint8_t, 8, false>;
  }
}

template <class T>
T fillOf(const Pooling3DOp& op, const Geometry& g) {
  if constexpr (std::is_same_v<T, float>) {
    return g.average ? 0.0F : kLowestFloat;
  } else {
    return g.average ? op.layer.padByte() : uint8_t{0};
  }
}

// The input with its pads and tail, every position outside the data holding `fill`.
template <class T>
Volume<const T> paddedCopy(const Volume<const T>& source, const Geometry& g, T fill, T* buffer) {
  if (!g.copies()) return source;
  const Extent3 padded = g.padded();
  const ptrdiff_t row = alignUp(padded.w, g.rowAlignment());
  const Volume<T> copy{buffer, source.c, padded, row, row * padded.h};
  for (int c = 0; c < source.c; ++c) {
    for (int z = 0; z < padded.d; ++z) {
      const int fromZ = z - g.d.front;
      for (int y = 0; y < padded.h; ++y) {
        const int fromY = y - g.h.front;
        T* to = copy.rowAt(c, z, y);
        std::fill_n(to, padded.w, fill);
        if (fromZ < 0 || fromZ >= g.d.length || fromY < 0 || fromY >= g.h.length) continue;
        std::memcpy(to + g.w.front, source.rowAt(c, fromZ, fromY),
                    sizeof(T) * static_cast<size_t>(g.w.length));
      }
    }
  }
  return {copy.data, copy.c, copy.size, copy.row, copy.slice};
}

// The rows that the windows of one output row and block of positions read.
template <class T>
void pack(const Volume<const T>& padded, const Geometry& g, int oh, int column0, T* buffer) {
  const int width = g.packedWidth();
  const int readable = std::clamp(padded.size.w - column0, 0, width);
  for (int b = 0; b < g.blocks(); ++b) {
    for (int z = 0; z < padded.size.d; ++z) {
      for (int r = 0; r < g.h.kernel; ++r) {
        T* to = buffer + b * g.packedBlock() + z * g.packedPlane() + ptrdiff_t{r} * width * kLanes;
        for (int j = 0; j < kLanes; ++j) {
          const int channel = b * kLanes + j;
          const T* from = channel < g.channels
                              ? padded.rowAt(channel, z, oh * g.h.stride + r) + column0
                              : nullptr;
          for (int x = 0; x < width; ++x) {
            to[x * kLanes + j] = from != nullptr && x < readable ? from[x] : T{};
          }
        }
      }
    }
  }
}

float reciprocalOf(int64_t count) { return count > 0 ? 1.0F / static_cast<float>(count) : 1.0F; }

template <class T>
void poolItem(const Pooling3DOp& op, const Geometry& g, int n, std::byte* scratch) {
  const Volume<const T> padded = paddedCopy(volumeOf<const T>(op.input(), n), g, fillOf<T>(op, g),
                                            reinterpret_cast<T*>(scratch));
  T* packed = reinterpret_cast<T*>(scratch + g.paddedBytes());
  const Volume<T> out = volumeOf<T>(op.output(), n);
  const PoolKernel<T> kernel = kernelFor<T>(g);
  Task<T> task{};
  for (int oh = 0; oh < g.h.outputs; ++oh) {
    for (int column = 0; column < g.w.outputs; column += g.positions) {
      pack(padded, g, oh, column * g.w.stride, packed);
      task.positions = std::min(g.positions, g.w.outputs - column);
      for (int b = 0; b < g.blocks(); ++b) {
        task.packed = packed + b * g.packedBlock();
        for (int od = 0; od < g.d.outputs; ++od) {
          task.od = od;
          for (int p = 0; p < task.positions; ++p) {
            task.reciprocals[static_cast<size_t>(p)] =
                reciprocalOf(g.d.count(od, g.convention) * g.h.count(oh, g.convention) *
                             g.w.count(column + p, g.convention));
          }
          for (int j = 0; j < kLanes; ++j) {
            const int channel = b * kLanes + j;
            task.outputs[static_cast<size_t>(j)] =
                channel < g.channels ? out.rowAt(channel, od, oh) + column : nullptr;
          }
          kernel(task, g);
        }
      }
    }
  }
}

constexpr char kBatchForward[] = "mf_QenN_Pooling3D_Batch_forward";

}  // namespace

size_t QenN_Pooling3DCpuEnv::scratchBytes(const Pooling3DOp& op) {
  if (checkGeometry(op) != Result::kOk) return 0;
  const Geometry g = geometryOf(op);
  return g.paddedBytes() + g.packedBytes();
}

Result QenN_Pooling3DCpuEnv::init(const Pooling3DOp& op) const { return checkGeometry(op); }

Result QenN_Pooling3DCpuEnv::forward(const Pooling3DOp& op) const {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const bool floats = input.dataType == QenN_DataType::kFloat32;
  // An output of another type would be left unwritten or written at the wrong width.
  if ((!floats && input.dataType != QenN_DataType::kUint8) || output.dataType != input.dataType) {
    return QENN_FAIL(Result::kUnsupported, "[Error]: Unsupported Data Type.");
  }
  if (output.dims.n != input.dims.n) {
    printError(kBatchForward, __LINE__,
               "Error: The batch size of input and output is not equal.\n");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_Pooling_FLOAT_OpEnv_KnlSlide");
  }
  if (op.layer.pool_type != QenN_Pooling3DLayer::kMax &&
      op.layer.pool_type != QenN_Pooling3DLayer::kAverage) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupported pool type %u", op.layer.pool_type);
  }
  // A reshape may have brought an input whose padded copy no longer fits.
  QENN_TRY(checkGeometry(op));
  const Geometry g = geometryOf(op);
  const size_t need = g.paddedBytes() + g.packedBytes();
  if (need > scratch_bytes) {
    return QENN_FAIL(Result::kBadArgument, "Prepare Memory is not match %d %d\n",
                     static_cast<int>(need), static_cast<int>(scratch_bytes));
  }
  std::byte* area = nullptr;
  const Result taken = takeScratch(op, {{scratch, need}}, area);
  if (taken == Result::kNoMemory) return QENN_FAIL(Result::kNoMemory, "Error: no scratch.");
  QENN_TRY(taken);
  for (int n = 0; n < output.dims.n; ++n) {
    if (floats) {
      poolItem<float>(op, g, n, area);
    } else {
      poolItem<uint8_t>(op, g, n, area);
    }
  }
  return Result::kOk;
}

}  // namespace zephyl::nn

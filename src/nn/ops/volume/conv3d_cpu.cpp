// The CPU 3-D convolution: the checks of the forward, the scratch of one batch item, and the
// choice among the four ways for float and 8-bit data.
#include <cstdio>
#include <type_traits>

#include "nn/core/scratch.h"
#include "nn/core/window.h"

#include "nn/ops/volume/conv3d_cpu.h"
#include "nn/ops/volume/conv3d_paths.h"

namespace zephyl::nn {
namespace {

using conv3d::BytePath;
using conv3d::FloatPath;
using conv3d::QenN_Conv3DSlideArgs;
using conv3d::QenN_Conv3DTileArgs;

constexpr size_t kAreaAlignment = 64;

// Rounds an area's size up so that the next area starts at a multiple of 64 bytes from the scratch
// base: 100 becomes 128, and 0 stays 0.
size_t area(size_t bytes) { return alignUp(bytes, kAreaAlignment); }

// The layout word is cast unchecked, so the result may be none of the named packings. Each switch
// over it therefore needs a default.
constexpr Conv3DPacking packingOf(uint32_t code) { return static_cast<Conv3DPacking>(code); }

// ---- the kernel tables -----------------------------------------------------------------------

template <class Path>
using SlideEntry = QenN_Conv3DKernelEntry<QenN_Conv3DSlideArgs<Path>>;
template <class Path>
using TileEntry = QenN_Conv3DKernelEntry<QenN_Conv3DTileArgs<Path>>;

constexpr auto mf_QenN_Conv3D_SLIDEW_K3S1_Neon_FL = conv3d::slideKernel<FloatPath, 1, 1>;
constexpr auto mf_QenN_Conv3D_SLIDEW_K3S1_Neon_U8 = conv3d::slideKernel<BytePath, 1, 1>;
// The last two arguments are the strides along H and W; the depth stride is 1, as the table row of
// this kernel shows.
constexpr auto mf_QenN_Conv3D_SLIDEW_K3S1x2x2_Neon_U8 = conv3d::slideKernel<BytePath, 2, 2>;

constexpr auto mf_QenN_Conv3D_Tile_K3S1_Neon_FL =
    conv3d::tileKernel<FloatPath, kFloatTilePositions, 3, 1, false>;
constexpr auto mf_QenN_Conv3D_Tile_K3S2_Neon_FL =
    conv3d::tileKernel<FloatPath, kFloatTilePositions, 3, 2, false>;
// The 0, 0 forms serve the shapes without a table row of their own, where the forms above fix a
// kernel of 3 and one stride at compile time.
constexpr auto mf_QenN_Conv3D_Tile_Neon_FL =
    conv3d::tileKernel<FloatPath, kFloatTilePositions, 0, 0, false>;
constexpr auto mf_QenN_Conv3D_Tile_DW_Neon_FL =
    conv3d::tileKernel<FloatPath, kFloatTilePositions, 0, 0, true>;
constexpr auto mf_QenN_Conv3D_Tile_K3S1_Neon_U8 =
    conv3d::tileKernel<BytePath, kByteTilePositions, 3, 1, false>;
constexpr auto mf_QenN_Conv3D_Tile_K3S2_Neon_U8 =
    conv3d::tileKernel<BytePath, kByteTilePositions, 3, 2, false>;
constexpr auto mf_QenN_Conv3D_Tile_Neon_U8 =
    conv3d::tileKernel<BytePath, kByteTilePositions, 0, 0, false>;
constexpr auto mf_QenN_Conv3D_Tile_DW_Neon_U8 =
    conv3d::tileKernel<BytePath, kByteTilePositions, 0, 0, true>;

// A row gives kernel, stride and dilation, each as D, H, W, ahead of the function. Sliding has no
// general fallback, so a float layer that matches no row here is refused.
constexpr SlideEntry<FloatPath> mf_QenN_Conv3D_SlideTable_FL[kKernelTableSize] = {
    {3, 3, 3, 1, 1, 1, 1, 1, 1, 0, mf_QenN_Conv3D_SLIDEW_K3S1_Neon_FL},
};
constexpr TileEntry<FloatPath> mf_QenN_Conv3D_TileTable_FL[kKernelTableSize] = {
    {3, 3, 3, 1, 1, 1, 1, 1, 1, 0, mf_QenN_Conv3D_Tile_K3S1_Neon_FL},
    {3, 3, 3, 2, 2, 2, 1, 1, 1, 0, mf_QenN_Conv3D_Tile_K3S2_Neon_FL},
};
constexpr SlideEntry<BytePath> mf_QenN_Conv3D_SlideTable_U8[kKernelTableSize] = {
    {3, 3, 3, 1, 1, 1, 1, 1, 1, 0, mf_QenN_Conv3D_SLIDEW_K3S1_Neon_U8},
    {3, 3, 3, 1, 2, 2, 1, 1, 1, 0, mf_QenN_Conv3D_SLIDEW_K3S1x2x2_Neon_U8},
};
// A missing row costs no support here, only the specialised kernel: Item::tile falls back to the
// general one.
constexpr TileEntry<BytePath> mf_QenN_Conv3D_TileTable_U8[kKernelTableSize] = {
    {3, 3, 3, 1, 1, 1, 1, 1, 1, 0, mf_QenN_Conv3D_Tile_K3S1_Neon_U8},
    {3, 3, 3, 2, 2, 2, 1, 1, 1, 0, mf_QenN_Conv3D_Tile_K3S2_Neon_U8},
};

// Binds each data type's tables, fallback kernels and message names at compile time, so that Item
// is written once for both. The primary template has no body, hence a Path without a
// specialisation does not compile.
template <class Path>
struct Kernels;

template <>
struct Kernels<FloatPath> {
  static constexpr const auto& kSlide = mf_QenN_Conv3D_SlideTable_FL;
  static constexpr const auto& kTile = mf_QenN_Conv3D_TileTable_FL;
  static constexpr auto kTileGeneral = mf_QenN_Conv3D_Tile_Neon_FL;
  static constexpr auto kTileDepthwise = mf_QenN_Conv3D_Tile_DW_Neon_FL;
  static constexpr char kItem[] = "mf_QenN_Conv3D_FL_Struct_Set";
  static constexpr char kSlideName[] = "mf_QenN_Conv3D_SLIDEW_Forward_FL_Inner";
};

template <>
struct Kernels<BytePath> {
  static constexpr const auto& kSlide = mf_QenN_Conv3D_SlideTable_U8;
  static constexpr const auto& kTile = mf_QenN_Conv3D_TileTable_U8;
  static constexpr auto kTileGeneral = mf_QenN_Conv3D_Tile_Neon_U8;
  static constexpr auto kTileDepthwise = mf_QenN_Conv3D_Tile_DW_Neon_U8;
  static constexpr char kItem[] = "mf_QenN_Conv3D_U8_Struct_Set";
  static constexpr char kSlideName[] = "mf_QenN_Conv3D_SLIDEW_Forward_U8_Inner";
};

// ---- weights and params ----------------------------------------------------------------------

// Elements that the packing's weight array must hold.
int64_t weightCount(const Conv3DGeometry& g) {
  // Held in 64 bits so that the products below are computed wide.
  const int64_t taps = g.taps();
  switch (packingOf(g.packing)) {
    case Conv3DPacking::kSlide:
      // The 27 is the fixed 3x3x3 kernel, whatever the layer's own words say: 8 outputs and 4
      // inputs need 8 * 4 * 27 = 864 elements.
      return int64_t{g.outputChannels} * g.inputChannels * 27;
    case Conv3DPacking::kTile:
      // Outputs are stored in blocks of 4, and the rounding is done within each group: 2 groups of
      // 6 outputs and 4 inputs with 27 taps need 2 * 8 * 4 * 27 = 1728 elements. Depthwise weights
      // have no input axis, so only the channels are rounded.
      if (g.depthwise) return alignUp<int64_t>(g.outputChannels, kChannelBlock) * taps;
      return int64_t{g.group} * alignUp<int64_t>(g.groupOutputs(), kChannelBlock) *
             g.groupInputs() * taps;
    // With 3 inputs and 5 outputs, 8-bit data needs 64 * 4 * 8 = 2048 elements and float 64 * 3 *
    // 8 = 1536.
    case Conv3DPacking::kWinograd:
      // 8-bit kernels come in pairs of inputs.
      return int64_t{kWinogradElements} *
             (g.bytes ? alignUp(g.inputChannels, 2) : g.inputChannels) *
             alignUp<int64_t>(g.outputChannels, kChannelBlock);
    case Conv3DPacking::kColumns:
      return (g.bytes ? alignUp<int64_t>(g.outputChannels, kChannelBlock) : g.outputChannels) *
             g.inputChannels * taps;
    // An unknown packing asks for no elements here; Item::run is where it is answered, with
    // kRunFailed.
    default:
      return 0;
  }
}

// The params in the order weights, bias, slopes, each holding what the kernels read: the packing's
// weights as W (Winograd's as its transformed type), a bias as 32-bit words or floats, and float
// slopes; a missing bias reads as 0.
template <class Path>
bool paramsHeld(const Conv3DOp& op, const Conv3DGeometry& g) {
  const bool prelu = !g.bytes && op.layer.activation == Activation::kPrelu;
  // Bias and prelu together need 3 params: weights at 0, bias at 1, slopes last. The size is
  // tested first, and the short circuit keeps the later tests from indexing a param that is
  // absent. An 8-bit layer never counts slopes, even with a prelu activation.
  const int needed = 1 + (op.layer.bias_term != 0 ? 1 : 0) + (prelu ? 1 : 0);
  const int64_t weights = weightCount(g);
  const bool winograd = packingOf(g.packing) == Conv3DPacking::kWinograd;
  using Bias = std::conditional_t<std::is_same_v<Path, FloatPath>, float, int32_t>;
  return op.params.size() >= needed &&
         (winograd ? op.paramHolds<typename Path::Transformed>(0, weights)
                   : op.paramHolds<typename Path::W>(0, weights)) &&
         (op.layer.bias_term == 0 || op.paramHolds<Bias>(1, g.outputChannels)) &&
         (!prelu || op.paramHolds<float>(op.params.size() - 1, g.outputChannels));
}

// ---- one batch item --------------------------------------------------------------------------

template <class Path>
class Item {
 public:
  using T = typename Path::T;

  // Only references to the environment, the op and the path are kept, so all three must outlive
  // the run.
  Item(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op, const Path& path)
      : env_(env), op_(op), path_(path), g_(geometryOf(op)), scratch_(scratchOf(g_)) {}

  Result run(int n) {
    // The need is computed again from the present shapes and compared with what the plan set
    // aside, so a layer that has grown since then fails here, before anything is written.
    if (scratch_.total > env_.workspace_bytes) {
      printError(Kernels<Path>::kItem, __LINE__, "Prepare Memory is not match %d %d\n",
                 static_cast<int>(scratch_.total), static_cast<int>(env_.workspace_bytes));
      return Result::kBadArgument;
    }
    // Unknown packings are turned away before any scratch is taken, which is why the default of
    // the switch below can stand for kColumns alone.
    const auto packing = packingOf(g_.packing);
    if (packing != Conv3DPacking::kSlide && packing != Conv3DPacking::kTile &&
        packing != Conv3DPacking::kWinograd && packing != Conv3DPacking::kColumns) {
      return Result::kRunFailed;
    }
    // This sets base_, so nothing may call at() earlier. Only the lack of memory gets a message
    // here; other failures pass through as they are.
    const Result taken = takeScratch(op_, {{env_.scratch, scratch_.total}}, base_);
    if (taken == Result::kNoMemory) return QENN_FAIL(Result::kNoMemory, "Error: no scratch.");
    QENN_TRY(taken);
    source_ = volumeOf<const T>(op_.input(), n);
    output_ = volumeOf<T>(op_.output(), n);
    // Winograd does not use this pointer: its weights are of the transformed type, and winograd()
    // fetches them itself.
    weights_ = op_.template paramData<typename Path::W>(0);
    switch (packing) {
      case Conv3DPacking::kSlide:
        return slide();
      case Conv3DPacking::kTile:
        return tile();
      case Conv3DPacking::kWinograd:
        return winograd();
      default:
        return columns();
    }
  }

 private:
  // The offsets come from scratchOf, which also decides how large each area is; a path that writes
  // more than scratchOf counted would run into the next area.
  template <class A>
  A* at(size_t offset) const {
    return reinterpret_cast<A*>(base_ + offset);
  }

  T padValue() const {
    if constexpr (std::is_same_v<T, float>) {
      return op_.layer.pad_value;
    } else {
      // The byte is taken from the bits of the stored word, not from its value as a float: the
      // bits 0x80 give 128, while a float 128.0, with bits 0x43000000, gives 0.
      return op_.layer.padByte();
    }
  }

  // The index is not checked here. checkLayer must have refused types of 4 and above first, as the
  // forward does.
  QenN_PadType padType() const { return kConv3DCpuPadTypes[op_.layer.pad_type]; }

  // The descriptor goes out with the source volume and the pads and comes back describing the
  // bordered volume. Slide, tile and Winograd read their input through it.
  Volume<const T> bordered() const {
    QenN_Border3DDesc desc{.c = source_.c,
                           .d = source_.size.d,
                           .h = source_.size.h,
                           .w = source_.size.w,
                           .row = static_cast<int32_t>(source_.row),
                           .slice = static_cast<int32_t>(source_.slice),
                           .padType = padType(),
                           .padDBegin = g_.pads.d.before,
                           .padDEnd = g_.pads.d.after,
                           .padWBegin = g_.pads.w.before,
                           .padHBegin = g_.pads.h.before,
                           .padWEnd = g_.pads.w.after,
                           .padHEnd = g_.pads.h.after};
    const T* data = nullptr;
    if constexpr (std::is_same_v<T, float>) {
      desc.data = source_.data;
      desc.padValue = padValue();
      desc.destination = at<float>(scratch_.padded);
      desc = mf_QenN_Conv3D_MakeBorder3D_Neon_FL(desc);
      data = desc.data;
    } else {
      desc.bytes = source_.data;
      desc.padByte = padValue();
      desc.byteDestination = at<uint8_t>(scratch_.padded);
      desc = mf_QenN_MakeBorder3D_Neon_U8(desc);
      data = desc.bytes;
    }
    // Size and pitches are taken from the returned descriptor, since bordering may change all of
    // them; the source's pitches would address wrong rows.
    return {data, desc.c, {desc.d, desc.h, desc.w}, desc.row, desc.slice};
  }

  Result slide() {
    const auto kernel = findConv3DKernel(Kernels<Path>::kSlide, g_, false);
    if (kernel == nullptr) {
      printError(Kernels<Path>::kSlideName, __LINE__, "Don't have match implement in SLIDEW\n");
      return Result::kBadArgument;
    }
    QenN_Conv3DSlideArgs<Path> args{&path_, bordered(), output_, nullptr, weights_, g_.stride};
    // Where sums are wider than the data they need their own area, the one scratchOf sizes at 4
    // bytes an element. Otherwise they build up in the output and args.sums stays null.
    if constexpr (!std::is_same_v<typename Path::Acc, T>) {
      args.sums = at<typename Path::Acc>(scratch_.work);
    }
    kernel(args);
    return Result::kOk;
  }

  Result tile() {
    // Depthwise skips the table because its weights are laid out without an input axis, which the
    // 3x3x3 kernels listed there are not built for.
    auto kernel = g_.depthwise ? nullptr : findConv3DKernel(Kernels<Path>::kTile, g_, false);
    if (kernel == nullptr) {
      kernel = g_.depthwise ? Kernels<Path>::kTileDepthwise : Kernels<Path>::kTileGeneral;
    }
    int16_t* paired = nullptr;
    if constexpr (std::is_same_v<Path, BytePath>) {
      // The weights are rearranged into int16 pairs in the second area before the tiles run. This
      // is done anew for each batch item, as the scratch is taken per item. Without pairing, the
      // null pointer tells runTiles so.
      if (g_.pairedTile()) {
        paired = at<int16_t>(scratch_.second);
        conv3d::pairTileWeights(path_, weights_, g_, paired);
      }
    }
    conv3d::runTiles(path_, bordered(), output_, weights_, g_, kernel, at<T>(scratch_.work),
                     paired);
    return Result::kOk;
  }

  Result winograd() {
    const auto* u = op_.template paramData<typename Path::Transformed>(0);
    conv3d::runWinograd(path_, bordered(), output_, u, g_, at<std::byte>(scratch_.work),
                        at<std::byte>(scratch_.second));
    return Result::kOk;
  }

  Result columns() {
    const ptrdiff_t count = ptrdiff_t{g_.output.d} * g_.output.h * g_.columnRow();
    const T* matrix = source_.data;
    // The input itself serves as the matrix when it already has the right form. Otherwise
    // buildColumns gathers it from the unpadded source and applies the border rule on the way, so
    // this path never calls bordered().
    if (!g_.columnsAreInput()) {
      T* built = at<T>(scratch_.work);
      conv3d::buildColumns(source_, g_, padType(), padValue(), built);
      matrix = built;
    }
    conv3d::multiplyColumns<Path, std::is_same_v<T, uint8_t>>(path_, matrix, count, output_,
                                                              weights_, g_, at<T>(scratch_.second));
    return Result::kOk;
  }

  const QenN_Conv3DCpuEnv& env_;
  const Conv3DOp& op_;
  const Path& path_;
  // Must stay declared before scratch_: members are initialised in declaration order, and scratch_
  // is computed from g_.
  Conv3DGeometry g_;
  Conv3DScratch scratch_;
  std::byte* base_ = nullptr;
  Volume<const T> source_;
  Volume<T> output_;
  const typename Path::W* weights_ = nullptr;
};

// Groups that divide the channels of both sides; the weights are counted by them.
Result checkGroups(const Conv3DOp& op, const char* name) {
  const int group = op.layer.group;
  const int inputs = op.input().dims.c;
  const int outputs = op.output().dims.c;
  // The first test guards the two remainders, since a group of 0 would divide by zero. For
  // example, 8 inputs and 12 outputs can take 4 groups but not 3.
  if (group >= 1 && inputs % group == 0 && outputs % group == 0) return Result::kOk;
  printError(name, __LINE__, "[GRP ERROR]: In:%d Out:%d Grp:%d \n", inputs, outputs, group);
  return Result::kBadArgument;
}

// What every path needs of the layer besides its packing; 101 and 2 as the forward answers them.
Result checkLayer(const Conv3DOp& op, const Conv3DGeometry& g) {
  // Must come before any use of padType(), which indexes the table with this word.
  if (op.layer.pad_type >= std::size(kConv3DCpuPadTypes)) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported pad type %u", op.layer.pad_type);
  }
  const auto packing = packingOf(g.packing);
  // Tile alone stores its weights by group, so a layer with 2 groups in another packing gives
  // kUnsupported.
  const bool oneGroup = packing == Conv3DPacking::kTile || g.group == 1;
  if (!oneGroup)
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Packing %u takes no groups", g.packing);
  // The weights were transformed for 2x2x2 outputs from 4x4x4 inputs, and 2 + 3 - 1 = 4 holds only
  // for a kernel of 3 with stride and dilation 1.
  const bool winogradShape = g.kernel == Extent3{3, 3, 3} && g.stride == Extent3{1, 1, 1} &&
                             g.dilation == Extent3{1, 1, 1};
  if (packing == Conv3DPacking::kWinograd && !winogradShape) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Winograd needs 3x3x3, stride 1, dilation 1");
  }
  // Its output planes are the product's columns, packed.
  if (packing == Conv3DPacking::kColumns &&
      (g.outputRow != g.columnRow() || g.outputSlice != g.outputRow * g.output.h)) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Output pitch %d, %d needed",
                     static_cast<int>(g.outputRow), static_cast<int>(g.columnRow()));
  }
  return Result::kOk;
}

// Shared by both types; the caller hands over the fields of its own type. The size, pitches and
// data in the descriptor are replaced by those of the result, but the pads stay, so passing a
// returned descriptor in again would pad twice.
template <class T>
QenN_Border3DDesc border(QenN_Border3DDesc desc, const T* data, T padValue, T* destination) {
  const Volume<const T> made =
      makeBorder3D<T>({data, desc.c, {desc.d, desc.h, desc.w}, desc.row, desc.slice}, desc.pads(),
                      desc.padType, padValue, destination, std::is_same_v<T, float> ? 4 : 8);
  desc.d = made.size.d;
  desc.h = made.size.h;
  desc.w = made.size.w;
  desc.row = static_cast<int32_t>(made.row);
  desc.slice = static_cast<int32_t>(made.slice);
  if constexpr (std::is_same_v<T, float>) {
    desc.data = made.data;
  } else {
    desc.bytes = made.data;
  }
  return desc;
}

}  // namespace

QenN_Border3DDesc mf_QenN_Conv3D_MakeBorder3D_Neon_FL(QenN_Border3DDesc desc) {
  return border(desc, desc.data, desc.padValue, desc.destination);
}

QenN_Border3DDesc mf_QenN_MakeBorder3D_Neon_U8(QenN_Border3DDesc desc) {
  return border(desc, desc.bytes, desc.padByte, desc.byteDestination);
}

bool Conv3DGeometry::columnsAreInput() const {
  // A 1x1x1 kernel with unit steps and no pads makes each input element a column entry of its own.
  // The pitches must agree too, as the product reads without gaps: with 4 rows of pitch 8 the
  // slice must be 32, and one of 36 means that the columns are built.
  return !pads.any() && kernel == Extent3{1, 1, 1} && stride == Extent3{1, 1, 1} &&
         dilation == Extent3{1, 1, 1} && inputRow == columnRow() &&
         inputSlice == inputRow * input.h;
}

Conv3DGeometry geometryOf(const Conv3DOp& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  Conv3DGeometry g;
  // Without params the packing is 0, which names no way, so the geometry can be computed before
  // weights exist.
  g.packing = op.params.empty() ? 0 : toInt(op.params[0].layout);
  // Every type other than uint8 counts as float here. The forward refuses the remaining types
  // before it asks for a geometry.
  g.bytes = input.dataType == QenN_DataType::kUint8;
  g.inputChannels = input.dims.c;
  g.outputChannels = output.dims.c;
  g.group = layer.group;
  // One group with one input and one output channel also meets this test and takes the depthwise
  // kernel.
  g.depthwise = g.group == g.inputChannels && g.group == g.outputChannels;
  g.input = {input.dims.d, input.dims.h, input.dims.w};
  g.output = {output.dims.d, output.dims.h, output.dims.w};
  g.kernel = layer.kernel;
  g.stride = layer.stride;
  g.dilation = layer.dilation;
  g.pads = layer.pads();
  g.padded = paddedExtent(g.input, g.pads);
  g.inputRow = cpuPitches(input).row;
  g.outputRow = cpuPitches(output).row;
  g.inputSlice = cpuPitches(input).slice;
  g.outputSlice = cpuPitches(output).slice;
  return g;
}

Result checkGeometry(const Conv3DOp& op, const Conv3DGeometry& g) {
  // Has to succeed before scratchOf is trusted with the geometry: a stored output that disagrees
  // with the window would give areas that do not fit what the kernels touch.
  const bool follows = op.layer.checkStoredWindow(op) == Result::kOk;
  // Every scratch area is bounded by the padded input's elements times a window row.
  const bool sizable = holdsDims(1, g.inputChannels, g.padded.h, g.padded.w, g.padded.d) &&
                       g.windowWidth() <= kLargestExtent;
  return follows && sizable
             ? Result::kOk
             : QENN_FAIL(Result::kBadArgument, "[ERROR] Output %dx%dx%d does not follow the window",
                         g.output.d, g.output.h, g.output.w);
}

// The areas lie in the order padded volume, work, second. The fields work and second are byte
// offsets, while the locals of the same names are sizes.
Conv3DScratch scratchOf(const Conv3DGeometry& g) {
  const auto packing = packingOf(g.packing);
  const size_t element = static_cast<size_t>(g.elementBytes());
  Conv3DScratch s;
  if (g.pads.any() && packing != Conv3DPacking::kColumns) {
    // The size of the padded volume is also the offset where the work area begins. The columns
    // path is left out because it pads while it gathers.
    s.work = area(static_cast<size_t>(g.inputChannels) * g.padded.d * g.padded.h *
                  alignUp(g.padded.w, g.rowAlignment()) * element);
  }
  size_t work = 0;
  size_t second = 0;
  switch (packing) {
    case Conv3DPacking::kSlide:
      // 8-bit sums are kept apart; float ones in the output.
      if (g.bytes) work = static_cast<size_t>(g.output.d) * g.output.h * g.outputRow * 4;
      break;
    case Conv3DPacking::kTile:
      // Interleaved windows are counted in whole blocks of channels, others in the inputs of one
      // group; both span the full padded depth.
      work = static_cast<size_t>(g.interleavedWindow() ? g.windowBlocks() * kChannelBlock
                                                       : g.groupInputs()) *
             g.padded.d * g.windowRows() * g.windowWidth() * element;
      if (g.pairedTile()) {
        second = static_cast<size_t>(g.group) * alignUp(g.groupOutputs(), kChannelBlock) *
                 g.groupInputs() * Conv3DGeometry::kTilePairs * 2 * sizeof(int16_t);
      }
      break;
    case Conv3DPacking::kWinograd:
      // For 6 outputs, rounded to 8, this is 8 * 4 * 64 * 4 = 8192 bytes. The second area for 3
      // inputs is 3 * 64 * 4 * 4 = 3072 bytes for float and, rounded to 4 inputs of 2-byte
      // elements, 4 * 64 * 4 * 2 = 2048 for 8-bit.
      work =
          static_cast<size_t>(alignUp(g.outputChannels, kChannelBlock)) * 4 * kWinogradElements * 4;
      // 8-bit tiles come in pairs of inputs, as their kernels do.
      second = static_cast<size_t>(g.bytes ? alignUp(g.inputChannels, 2) : g.inputChannels) *
               kWinogradElements * 4 * (g.bytes ? 2 : 4);
      break;
    case Conv3DPacking::kColumns: {
      // The height of one column: 4 inputs with 27 taps make 108. The second area holds 8 such
      // columns, 108 * 8 * 4 = 3456 bytes for float, and is needed even when the input serves as
      // the matrix.
      const size_t rows = static_cast<size_t>(g.inputChannels) * g.taps();
      if (!g.columnsAreInput()) {
        work = rows * static_cast<size_t>(g.output.d) * g.output.h * g.columnRow() * element;
      }
      second = rows * 8 * element;
      break;
    }
    default:
      break;
  }
  // Without padding, sizes of 100 and 50 put the second area at 128 and the total at 192.
  s.second = s.work + area(work);
  s.total = s.second + area(second);
  if (work == 0 && second == 0) s.total = s.work;
  return s;
}

size_t QenN_Conv3DCpuEnv::scratchBytes(const Conv3DOp& op) {
  const Conv3DGeometry g = geometryOf(op);
  // A layer that fails the check asks for 0 bytes instead of reporting an error; init and the
  // forward make the same check and do report it.
  return checkGeometry(op, g) == Result::kOk ? scratchOf(g).total : 0;
}

// The groups, the window and the packing's rules come first, as the forward asks them: a way that
// cannot run the layer says so, whatever its params.
Result QenN_Conv3DCpuEnv::reach(const Conv3DOp& op) {
  // With no tensors there is nothing to measure, so this passes; init is the one that refuses such
  // a layer.
  if (op.inputs.empty() || op.outputs.empty()) return Result::kOk;
  QENN_TRY(checkGroups(op, "QenN_Conv3DCpuEnv::reach"));
  const Conv3DGeometry g = geometryOf(op);
  QENN_TRY(checkGeometry(op, g));
  QENN_TRY(checkLayer(op, g));
  const QenN_DataType type = op.input().dataType;
  // Other data types pass here, because the forward answers them with kUnsupported.
  const bool held = type == QenN_DataType::kUint8     ? paramsHeld<BytePath>(op, g)
                    : type == QenN_DataType::kFloat32 ? paramsHeld<FloatPath>(op, g)
                                                      : true;
  return held ? Result::kOk : QENN_FAIL(Result::kBadArgument, "[PARAM ERROR] short params");
}

Result QenN_Conv3DCpuEnv::init(const Conv3DOp& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  return checkGeometry(op, geometryOf(op));
}

Result mf_QenN_Conv3D_FL_Struct_Set(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op, int n) {
  const bool bias = op.layer.bias_term != 0;
  const bool prelu = op.layer.activation == Activation::kPrelu;
  // The slopes are taken from the last param, so they are found with or without a bias before
  // them. The path lives on this stack frame for the whole run, as Item only refers to it.
  const FloatPath path{bias ? op.paramData<float>(1) : nullptr,
                       prelu ? op.net.at<const float>(op.params.back().paramOffset()) : nullptr,
                       op.layer.activation};
  return Item<FloatPath>(env, op, path).run(n);
}

Result mf_QenN_Conv3D_U8_Struct_Set(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op, int n) {
  const QenN_Tensor& weights = op.params[0];
  // Zero points are narrowed to uint8 first, so they land in 0 to 255 even when widened to int16
  // again: a stored -1 becomes 255. The layer's activation is not passed on for 8-bit data.
  const BytePath path{op.layer.bias_term != 0 ? op.paramData<int32_t>(1) : nullptr,
                      static_cast<uint8_t>(weights.zeroPoint),
                      static_cast<int16_t>(static_cast<uint8_t>(op.input().zeroPoint)),
                      {op.layer.requant_multiplier, op.layer.requant_shift,
                       static_cast<uint8_t>(op.output().zeroPoint)}};
  return Item<BytePath>(env, op, path).run(n);
}

namespace {

Result mf_QenN_Conv3D_OpEnv_forward(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const bool floats = input.dataType == QenN_DataType::kFloat32;
  const bool bytes = input.dataType == QenN_DataType::kUint8;
  // An output of another type would be written at the wrong width.
  if ((!floats && !bytes) || output.dataType != input.dataType) {
    return QENN_FAIL(Result::kUnsupported, "[Error]: Unsupported Data Type.");
  }
  const char* name = floats ? "mf_QenN_Conv3D_FL_forward" : "mf_QenN_Conv3D_U8_forward";
  // The checks sit in a lambda so that each failure inside, from the batch size to a single item,
  // leaves through one place that prints the name of the forward.
  const auto check = [&]() -> Result {
    // The loop below uses one index for both tensors, so their batch sizes must be equal.
    if (input.dims.n != output.dims.n) {
      printError(name, __LINE__, "Error: The batch size of input and output is not equal.\n");
      return Result::kBadArgument;
    }
    const void* weights = op.params.empty() ? nullptr : op.paramData<std::byte>(0);
    if (input.data.get() == nullptr || output.data.get() == nullptr || weights == nullptr) {
      printError(name, __LINE__, "[PTR ERROR] In:%p Out:%p Knl:%p\n", input.data.get(),
                 output.data.get(), weights);
      return Result::kBadArgument;
    }
    // The order matters: groups before anything is counted by them, the window before scratch is
    // sized, and the pad type and packing rules before an item runs.
    QENN_TRY(checkGroups(op, name));
    const Conv3DGeometry geometry = geometryOf(op);
    QENN_TRY(checkGeometry(op, geometry));
    QENN_TRY(checkLayer(op, geometry));
    // Every item uses the same scratch again, so they run one after another. A failure stops the
    // loop and leaves the earlier items' output written.
    for (int n = 0; n < output.dims.n; ++n) {
      QENN_TRY(floats ? mf_QenN_Conv3D_FL_Struct_Set(env, op, n)
                      : mf_QenN_Conv3D_U8_Struct_Set(env, op, n));
    }
    return Result::kOk;
  };
  const Result result = check();
  if (result != Result::kOk) printError(name, __LINE__, "[ERROR] %s", name);
  return result;
}

}  // namespace

Result QenN_Conv3DCpuEnv::forward(const Conv3DOp& op) const {
  return mf_QenN_Conv3D_OpEnv_forward(*this, op);
}

}  // namespace zephyl::nn

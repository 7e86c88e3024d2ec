/*
 * Finds the motion between the reference and another frame of the burst by a dense inverse search,
 * from coarse to fine. OclMfRefPrepare leaves the reference's grey pyramid, gradients and
 * structure tensors in the handle's buffers, and OclMfFlow reuses them for the frames that follow.
 * A LevelSearch is a short-lived view of one pyramid level; what must last is in those buffers.
 * OclMfFlow reads the current frame's grey image but does not compute it, so OclCalGrayImg has to
 * run for that frame first.
 */
#include "gpuburst/flow.h"

#include <bit>

#include "imgcore/numeric.h"

namespace zephyl::gpuburst {
namespace {

constexpr WorkSize kImageGroup = {32, 8};

// The full-size grey images are kept outside the levels array, so level 0 needs a case of its own.
const OclMem& referenceAt(const FrameBuffers& buffers, int level) {
  return level == 0 ? *buffers.referenceGray : *buffers.levels[level].reference;
}

const OclMem& currentAt(const FrameBuffers& buffers, int level) {
  return level == 0 ? *buffers.gray : *buffers.levels[level].current;
}

// The launches on one pyramid level, whose reference image exists already.
class LevelSearch {
 public:
  LevelSearch(OclMfHandle& handle, int level)
      : gpu_(*handle.gpu),
        planes_(handle.buffers->levels[level]),
        search_(handle.param->levels[level]),
        reference_(referenceAt(*handle.buffers, level)) {}

  void computeGradients() {
    // Signed, because differences of 8-bit samples can be negative.
    const OclMem& x = ensurePlane(gpu_, planes_.gradientX, h_, w_, kI16);
    const OclMem& y = ensurePlane(gpu_, planes_.gradientY, h_, w_, kI16);
    gpu_.launch(Knl_spatialGradient, {w_, h_}, kImageGroup,
                {reference_.buffer, p_, w_, h_, x.buffer, x.pitch, y.buffer, y.pitch});
  }

  void computeStructureTensor() {
    // The sums over a patch are separable: the first pass sums along the rows, giving h_ x ws_
    // values, and the second sums those down the columns to one value per patch. It needs the
    // level's gradients, and it depends on the reference alone, so it is not repeated for other
    // frames.
    const TensorPlanes& rows = ensureTensor(planes_.rowTensor, h_);
    const TensorPlanes& patches = ensureTensor(planes_.tensor, hs_);
    launch(Knl_precomputeStructureTensor_hor, h_, lineGroup(), planes_.gradientX->buffer,
           planes_.gradientY->buffer, w_, h_, p_, ws_, rows.xx->buffer, rows.yy->buffer,
           rows.xy->buffer, rows.x->buffer, rows.y->buffer);
    launch(Knl_precomputeStructureTensor_ver, ws_, lineGroup(), rows.xx->buffer, rows.yy->buffer,
           rows.xy->buffer, rows.x->buffer, rows.y->buffer, w_, h_, p_, ws_, patches.xx->buffer,
           patches.yy->buffer, patches.xy->buffer, patches.x->buffer, patches.y->buffer);
  }

  void addBorder(const OclMem& current) {
    // The margin lets a patch that the flow moves past the edge still read valid samples. A border
    // of 16 makes a 100 x 75 image 132 x 107.
    const int margins = 2 * search_.border;
    const OclMem& bordered = ensurePlane(gpu_, planes_.bordered, h_ + margins, w_ + margins, kU8);
    gpu_.launch(Knl_CopyMakeBoder, {bordered.width, bordered.height}, kImageGroup,
                {current.buffer, w_, h_, current.pitch, bordered.buffer, bordered.width,
                 bordered.height, bordered.pitch, search_.border});
  }

  // A pixel takes two neighbouring floats, the components of its vector, hence the doubled width.
  // The plane carries the result between steps: OclMfFlow seeds it, search refines it in place and
  // the next finer level is enlarged from it.
  const OclMem& denseFlow() { return ensurePlane(gpu_, planes_.denseFlow, h_, 2 * w_, kF32); }

  // Improves the dense flow that the level was given.
  void search(int descentIterations) {
    const OclMem& flow = denseFlow();
    const SearchBuffers buffers = {reference_.buffer,
                                   planes_.bordered->buffer,
                                   flow.buffer,
                                   ensurePlane(gpu_, planes_.patchFlow, hs_, 2 * ws_, kF32).buffer,
                                   planes_.bordered->pitch,
                                   flow.pitch / 2};
    if (search_.variant == kFourSweeps) {
      sweepFourWays(buffers);
    } else {
      // The forward and the backward half both descend, so the iterations are split between them:
      // 12 become 6 and 6, while 5 become 2 and 2.
      sweepAndDescend(buffers, descentIterations / 2);
    }
    // Spreads the patch vectors over the pixels, into the plane that seeded the patches. It must
    // come after the sweeps, which still read the seed.
    launch(Knl_densification, {w_, h_}, kImageGroup, buffers.sparse, buffers.i0, buffers.i1, w_, h_,
           p_, ws_, buffers.dense, buffers.densePitch);
  }

 private:
  struct SearchBuffers {
    // i0 is the reference and i1 the bordered current frame, which is wider and so has a pitch of
    // its own. Sparse holds one vector per patch.
    cl_mem i0, i1, dense, sparse;
    int i1Pitch, densePitch;
  };

  // Every kernel that knows of patches ends with the same four arguments.
  template <typename... Arguments>
  void launch(Kernel kernel, WorkSize global, WorkSize local, const Arguments&... arguments) {
    gpu_.launch(
        kernel, global, local,
        {arguments..., search_.patchSize, search_.stride, search_.halfPatch, search_.border});
  }

  // A work item that walks a whole line is a task of its own on a processor.
  WorkSize lineGroup() const { return gpu_.device.isProcessor() ? WorkSize(1) : kAnyGroup; }

  const TensorPlanes& ensureTensor(TensorPlanes& tensor, int rows) {
    for (OwnedMem* plane : {&tensor.xx, &tensor.yy, &tensor.xy, &tensor.x, &tensor.y}) {
      ensurePlane(gpu_, *plane, rows, ws_, kF32);
    }
    return tensor;
  }

  void sweepFourWays(const SearchBuffers& b) {
    // The sparse flow and these costs carry the state from sweep to sweep. The backward sweeps are
    // not given the dense flow, so a forward one has to go first. This variant uses neither
    // gradients nor tensors.
    cl_mem costs = ensurePlane(gpu_, planes_.patchCost, hs_, ws_, kF32).buffer;
    const auto forward = [&](Kernel kernel, int lines) {
      launch(kernel, lines, lineGroup(), b.dense, b.i0, b.i1, b.densePitch, b.i1Pitch, w_, h_, p_,
             ws_, hs_, b.sparse, costs);
    };
    const auto backward = [&](Kernel kernel, int lines) {
      launch(kernel, lines, lineGroup(), b.i0, b.i1, w_, h_, p_, ws_, hs_, b.sparse, costs,
             b.i1Pitch, ws_);
    };
    forward(Knl_patch_inverse_search_fwd0_1, hs_);
    backward(Knl_patch_inverse_search_bwd_ver, ws_);
    forward(Knl_patch_inverse_search_fwd_ver, ws_);
    backward(Knl_patch_inverse_search_bwd0_1, hs_);
  }

  void sweepAndDescend(const SearchBuffers& b, int iterations) {
    constexpr WorkSize kSweepGroup = 16, kDescentGroup = {16, 1};
    // Bound by position, so the order must match the declaration of TensorPlanes.
    const auto& [xx, yy, xy, x, y] = planes_.tensor;
    cl_mem gradientX = planes_.gradientX->buffer, gradientY = planes_.gradientY->buffer;
    // The sweeps have one work item per row of patches and the descents one per patch. Each
    // descent refines what the sweep before it left in the sparse flow, so the four launches
    // cannot be reordered.
    launch(Knl_patch_inverse_search_fwd_1, hs_, kSweepGroup, b.dense, b.i0, b.i1, b.densePitch,
           b.i1Pitch, w_, h_, p_, ws_, hs_, b.sparse);
    launch(Knl_patch_inverse_search_fwd_2, {ws_, hs_}, kDescentGroup, b.dense, b.i0, b.i1,
           gradientX, gradientY, xx->buffer, yy->buffer, xy->buffer, x->buffer, y->buffer,
           b.densePitch, b.i1Pitch, w_, h_, p_, ws_, hs_, iterations, b.sparse);
    launch(Knl_patch_inverse_search_bwd_1, hs_, kSweepGroup, b.i0, b.i1, w_, h_, p_, ws_, hs_,
           b.sparse, b.i1Pitch, ws_);
    launch(Knl_patch_inverse_search_bwd_2, {ws_, hs_}, kDescentGroup, b.i0, b.i1, gradientX,
           gradientY, xx->buffer, yy->buffer, xy->buffer, x->buffer, y->buffer, w_, h_, p_, ws_,
           hs_, iterations, b.sparse, b.i1Pitch, ws_);
  }

  OclMfContext& gpu_;
  PyramidLevel& planes_;
  const SearchLevel& search_;
  const OclMem& reference_;
  // The kernels' names for the image's size and pitch, and for the size of its patch grid.
  const int w_ = reference_.width, h_ = reference_.height, p_ = reference_.pitch;
  // Counts the patches that fit entirely: 100 pixels with patches of 8 and a stride of 4 give 92 /
  // 4 + 1 = 24. The level must be at least one patch wide and high.
  const int ws_ = (w_ - search_.patchSize) / search_.stride + 1;
  const int hs_ = (h_ - search_.patchSize) / search_.stride + 1;
};

// An odd side is rounded down, so 101 pixels become 50.
const OclMem& halfOf(const OclMem& source, OwnedMem& slot) {
  return ensurePlane(*source.gpu, slot, source.height / 2, source.width / 2, kU8);
}

void OclMfBuildPyramid(OclMfHandle& handle) {
  FrameBuffers& buffers = *handle.buffers;
  for (int level = 1; level <= handle.param->coarsestScale; ++level) {
    PyramidLevel& planes = buffers.levels[level];
    const OclMem& finer = referenceAt(buffers, level - 1);
    const OclMem& image = halfOf(finer, planes.reference);
    // The tables depend only on the two sizes, so OclMfBuildPyramidCur reuses them. The
    // reference's pyramid must therefore be built first.
    OclMfResizeAreaTabs(finer, image, planes.areaTables);
    OclResizeAREA(finer, image, planes.areaTables);
    // Levels below finestScale are only steps towards the coarser ones and are not searched. The
    // loop starts at 1, so finestScale must be at least 1 for the searched levels to have
    // gradients.
    if (level >= handle.param->finestScale) LevelSearch(handle, level).computeGradients();
  }
}

void OclMfBuildPyramidCur(OclMfHandle& handle) {
  FrameBuffers& buffers = *handle.buffers;
  for (int level = 1; level <= handle.param->coarsestScale; ++level) {
    PyramidLevel& planes = buffers.levels[level];
    const OclMem& finer = currentAt(buffers, level - 1);
    const OclMem& image = halfOf(finer, planes.current);
    OclResizeAREA(finer, image, planes.areaTables);
    if (level >= handle.param->finestScale) LevelSearch(handle, level).addBorder(image);
  }
}

void setZero(const OclMem& flow) {
  flow.gpu->launch(Knl_SetZero, {flow.width, flow.height}, kImageGroup,
                   {flow.buffer, flow.width, flow.pitch});
}

void smooth(const OclMem& rough, const OclMem& flow) {
  const int columns = flow.width / 2;
  // An item covers eight columns, and rounding up includes a partial last group: 1001 columns take
  // 126 items.
  flow.gpu->launch(Knl_BoxC2, {ceilDiv(columns, 8), flow.height}, {1, 256},
                   {rough.buffer, columns, rough.height, rough.pitch, flow.buffer, columns,
                    flow.height, flow.pitch});
}

}  // namespace

void OclCalGrayImg(OclMfHandle& handle) {
  // A Rec. 709 curve over the luminance's range.
  constexpr float kUnit = 1.0f / 2047, kGain = 1.099f, kOffset = -0.099f;
  // The toe's slope is the single-precision value of these bits (4.5137744), not 4.5138.
  constexpr float kToeSlope = std::bit_cast<float>(0x409070D7u);
  // Below the toe's end the curve is a line, above it 1.099 x^0.45 - 0.099. Both give about 0.0812
  // at 0.018, so they join without a step.
  constexpr float kToeEnd = 0.018f, kExponent = 0.45f;
  const FrameBuffers& buffers = *handle.buffers;
  const bool isReference = handle.param->isReference;
  const OclMem& luminance = isReference ? *buffers.referenceLuminance : *buffers.luminance;
  const OclMem& gray = isReference ? *buffers.referenceGray : *buffers.gray;
  handle.gpu->launch(
      Knl_CalGrayImg, {gray.width, gray.height}, kImageGroup,
      {luminance.buffer, luminance.width, luminance.height, luminance.pitch, gray.buffer,
       gray.width, gray.height, gray.pitch, kUnit, kGain, kOffset, kToeSlope, kToeEnd, kExponent});
}

void OclMfRefPrepare(OclMfHandle& handle) {
  OclCalGrayImg(handle);
  // Level 1 is made from the grey image, and the tensors below need the gradients computed here.
  OclMfBuildPyramid(handle);
  for (int level = handle.param->coarsestScale; level >= handle.param->finestScale; --level) {
    LevelSearch(handle, level).computeStructureTensor();
  }
}

void OclMfFlow(OclMfHandle& handle) {
  const VantriRunParam& param = *handle.param;
  const FrameBuffers& buffers = *handle.buffers;
  // With no level to search, the frame counts as unmoved.
  if (param.coarsestScale < param.finestScale) return setZero(*buffers.flow);

  const auto flowAt = [&](int level) -> const OclMem& {
    // The reference outlives the temporary LevelSearch because the plane belongs to the handle's
    // buffers.
    return LevelSearch(handle, level).denseFlow();
  };
  OclMfBuildPyramidCur(handle);
  setZero(flowAt(param.coarsestScale));
  for (int level = param.coarsestScale; level >= param.finestScale; --level) {
    LevelSearch(handle, level).search(param.descentIterations);
    // The vectors are doubled along with the size, as a shift of 3 pixels here is one of 6 on the
    // next finer level.
    if (level > param.finestScale) OclResizeRescale_32fc2(flowAt(level), flowAt(level - 1), 2);
  }
  // Goes to full size in one step: with a finestScale of 2, a vector of 1.5 pixels becomes 6.
  OclResizeRescale_32fc2(flowAt(param.finestScale), *buffers.roughFlow,
                         static_cast<float>(1 << param.finestScale));
  smooth(*buffers.roughFlow, *buffers.flow);
}

}  // namespace zephyl::gpuburst

// The OpEnvs that run one kernel again for each time step, and the single max_select kernel.
#include "nn/gpu/opencl/kernel.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/various/various_opencl.h"

namespace zephyl::nn {
namespace {

// prepare binds params 0 to 2, so a shorter list must be refused before they are indexed.
constexpr int kLstmParams = 3;

// Folds C, D and N into the third extent: c = 2, d = 1 and n = 3 give 6.
OclExtents extentsOf(const Dims& dims) { return {dims.w, dims.h, dims.c * dims.d * dims.n}; }

// Sets argument 0, the time step, and leaves the slot to set it again.
bool setTimeStep(OclStep& step, int32_t t) {
  step.slot.nextArgument = 0;
  const bool failed = OclKernelSetArg(&step.slot, sizeof(t), &t) != 0;
  step.slot.nextArgument = 0;
  return failed;
}

}  // namespace

Result QenN_LstmOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(kernels[0].create("lstm_step0", type));
  QENN_TRY(kernels[1].create("lstm_step1", type));
  QENN_TRY(kernels[2].create("lstm_step2", type));
  // b and c are created here from their own types and dims, which must be set by then, and are
  // held until uninit. Unlike them, `a` is only looked up, in prepare.
  replaceOclData(b, OclCreateData2D(b.dataType, extentsOf(b.dims), {4, 1, 1}));
  replaceOclData(c, OclCreateBufferData(c.dataType, extentsOf(c.dims), {4, 1, 1}));
  // Tested after both creations; if just one fails, the other stays in its tensor for uninit to
  // drop.
  return oclDataOf(b) != nullptr && oclDataOf(c) != nullptr ? Result::kOk : Result::kNoMemory;
}

Result QenN_LstmOclEnv::prepare(const Op<Layer>& op) {
  if (op.params.size() < kLstmParams) return Result::kBadArgument;
  const QenN_Tensor& x = op.input();
  const QenN_Tensor& y = op.output();
  // Must precede the first launch's arguments, which bind `a` as memory.
  a.data = QenN_OclMemCtx_GetBuffer(op.net, aBlock);
  if (a.data.get() == nullptr) return Result::kBadArgument;
  const DevicePitches px = devicePitches(x);
  const DevicePitches py = devicePitches(y);
  const DevicePitches pa = devicePitches(a);
  const DevicePitches pb = devicePitches(b);
  const DevicePitches pc = devicePitches(c);
  const DevicePitches p0 = paramPitches(&op.params[0]);
  const DevicePitches p1 = paramPitches(&op.params[1]);
  const DevicePitches p2 = paramPitches(&op.params[2]);
  const Dims& out = y.dims;
  // Only holds the place of the time step. In kernels 1 and 2 it has to be bound first, because
  // forward rewrites argument 0 before each of their launches. Kernel 0 has a tensor there and
  // must not be given to setTimeStep.
  const int32_t t = 0;
  // This work size spans out.h, while the two below leave it out: kernel 0 covers the rows in one
  // launch, the others are launched again for each t.
  QENN_TRY(OclArguments(kernels[0])
               .memory(x, a, op.params[0], op.params[2])
               .words<16>({x.dims.w, px.row, px.slice, out.w, out.h, pa.row, pa.slice, p0.row,
                           p0.slice, p2.row, p2.slice})
               .over(OclWorkSize{out.w, 4, out.h, out.n, 1}));
  QENN_TRY(OclArguments(kernels[1])
               .scalar(t)
               .memory(y, b, op.params[1], a)
               .words<16>({out.w, out.h, py.row, py.slice, out.w, pb.row, pb.slice, p1.row,
                           p1.slice, pa.row, pa.slice})
               .over(OclWorkSize{out.w, 4, out.n, 1, 1}));
  return OclArguments(kernels[2])
      .scalar(t)
      .memory(b, y, c)
      .words<8>({out.w, pb.row, pb.slice, out.h, py.row, py.slice, pc.row, pc.slice})
      .over(OclWorkSize{out.w, out.n, 1, 1, 1});
}

// Relies on the arguments from prepare. Kernel 0 goes first, then kernels 1 and 2 in turn for each
// row of the input, so 5 rows make 11 launches.
Result QenN_LstmOclEnv::forward(const Op<Layer>& op) {
  bool failed = OclKernelEnqueue(&kernels[0].slot) != 0;
  for (int32_t t = 0; t < op.input().dims.h; ++t) {
    for (OclStep* step : {&kernels[1], &kernels[2]}) {
      // OpenCL takes argument values when a kernel is enqueued, so a new t does not disturb
      // launches already queued.
      failed |= setTimeStep(*step, t);
      failed |= OclKernelEnqueue(&step->slot) != 0;
    }
  }
  // A failure does not stop the loop; it is remembered and reported once at the end.
  return failed ? Result::kRunFailed : Result::kOk;
}

void QenN_LstmOclEnv::uninit(const Op<Layer>& /*op*/) {
  a.data = nullptr;  // the memory context's
  replaceOclData(b, nullptr);
  replaceOclData(c, nullptr);
}

Result QenN_MaxSelectOclEnv::prepare(const Op<Layer>& op) {
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  // The kernel gets pitches only; the extents enter through the work size taken from the output.
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<4>({in.row, in.slice, out.row, out.slice})
      .over(op.output());
}

}  // namespace zephyl::nn

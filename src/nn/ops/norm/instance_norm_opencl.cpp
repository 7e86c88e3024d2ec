/*
 * Normalises a tensor with two kernels run in order: the first writes a mean and a reciprocal
 * deviation for each statistic, the second reads both and writes the output. createKernels() makes
 * the kernels and the two record buffers, and prepare() counts the statistics for the current
 * dims, checks that the records can hold them and binds the arguments. forward() enqueues both
 * steps, or the second alone when the records lie in an external buffer that is not to be renewed.
 * The forms differ mainly in how they count statistics, so they share the helpers that size and
 * bind each step.
 */
#include "nn/ops/norm/instance_norm_opencl.h"

#include <algorithm>

#include "nn/core/options.h"
#include "nn/core/window.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

// The slopes come only from a third param; prelu without one would bind none.
const QenN_Tensor* slopesOf(const LayerView& op, Activation activation, Result& result) {
  const QenN_Tensor* slopes = op.params.size() >= 3 ? &op.params[2] : nullptr;
  // `result` is written only on failure, so the caller has to start it at kOk and test it before
  // using the pointer. Other activations may get a null here.
  if (activation == Activation::kPrelu && slopes == nullptr) result = Result::kBadArgument;
  return slopes;
}

// One param serves as weight and bias; none leaves both null.
const QenN_Tensor* weightOf(const LayerView& op) { return op.params.find(0); }
const QenN_Tensor* biasOf(const LayerView& op) {
  return op.params.size() > 1 ? &op.params[1] : op.params.find(0);
}

struct Statistics {
  int32_t count;         // over the whole batch
  // D for instance norm, C * D / groups for the grouped forms.
  int32_t perStatistic;  // planes
};

// The step-0 words, shared by every class.
std::array<int32_t, 8> statisticWords(const QenN_Tensor& input, const StatisticRecords& records,
                                      int32_t perStatistic) {
  const DevicePitches from = devicePitches(input);
  // The kernel reads these by position. The record pitches come from the records' own alignment,
  // so a stored record with a wider pitch is still addressed correctly; the last word only fills
  // the eight.
  return {input.dims.w,
          input.dims.h,
          from.row,
          from.slice,
          StatisticRecords::pitchOf(*records.mean),
          StatisticRecords::pitchOf(*records.deviation),
          perStatistic,
          0};
}

// The step-1 words of the instance and group norm kernels.
std::array<int32_t, 16> normaliseWords(const LayerView& op, const StatisticRecords& records,
                                       int32_t perStatistic, DeviceActivation activation,
                                       bool affine, const QenN_Tensor* slopes) {
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const Dims& out = op.output().dims;
  // The order is the kernel's: source pitches, output depth and channels, output pitches, record
  // pitches, param pitches, then the switches. Height is taken from the input, which
  // prepareNormalise() has already found equal to the output's.
  return {from.row,
          from.slice,
          out.d,
          out.c,
          to.row,
          to.slice,
          StatisticRecords::pitchOf(*records.mean),
          StatisticRecords::pitchOf(*records.deviation),
          paramPitches(weightOf(op)).slice,
          paramPitches(biasOf(op)).slice,
          paramPitches(slopes).slice,
          perStatistic,
          toInt(activation.code),
          affine ? 1 : 0,
          op.input().dims.h,
          0};
}

// Statistics over groups of channels; `groups` must divide C.
Result groupedStatistics(const LayerView& op, uint32_t groups, Statistics& statistics) {
  const Dims& in = op.input().dims;
  // Widening C keeps the remainder signed and exact; int32 against uint32 would turn a negative C
  // into a large unsigned value. The zero test has to come first, as the remainder by zero is
  // undefined.
  if (groups == 0 || static_cast<int64_t>(in.c) % groups != 0) return Result::kBadArgument;
  const auto g = static_cast<int32_t>(groups);
  // With N = 2, C = 32, D = 1 and 8 groups this gives 16 statistics of 4 planes each.
  statistics = {in.n * g, in.c * in.d / g};
  return Result::kOk;
}

// Step 0 in its grouped form: one work-group of a power of two for each statistic. Instance norm
// sizes the group by one plane, group and layer norm by all the planes of a statistic.
Result prepareGroupedStatistics(OclStep& step, const LayerView& op, const StatisticRecords& records,
                                float eps, const Statistics& statistics, bool byPlane = false) {
  const Dims& in = op.input().dims;
  // The kernel still gets the real plane count in its words; this number only sizes the
  // work-group.
  const int64_t planes = byPlane ? 1 : statistics.perStatistic;
  OclArguments arguments(step);
  arguments.memory(op.input(), *records.mean, *records.deviation)
      .scalar(eps)
      .words<8>(statisticWords(op.input(), records, statistics.perStatistic));
  // The item count is a row rounded up to whole quads, times the rows, times the planes. It is
  // formed in 64 bits because large planes could pass the int32 range.
  const int32_t group = arguments.reductionGroup(int64_t{alignUp(in.w, kOclQuad)} * in.h * planes);
  // The first axis is exactly one group wide and the second counts statistics, so 16 statistics
  // with a group of 64 make a range of 64 by 16.
  return arguments.over({group, statistics.count, 1, 1, 1});
}

// Binds the second kernel for instance, group and layer norm. The checks come before the first
// argument is set, so a refused op leaves the step's arguments as they were.
Result prepareNormalise(OclStep& step, const LayerView& op, const StatisticRecords& records,
                        const Statistics& statistics, DeviceActivation activation, bool affine) {
  // The kernel runs over the input's planes: an output of other dims would be overrun.
  if (op.input().dims != op.output().dims) return Result::kBadArgument;
  // The affine flag names a weight and a bias; without them the kernel would read none.
  if (affine && weightOf(op) == nullptr) return Result::kBadArgument;
  Result result = Result::kOk;
  const QenN_Tensor* slopes = slopesOf(op, activation.code, result);
  QENN_TRY(result);
  OclArguments arguments(step);
  // The kernel takes its arguments by position, so this chain has to keep its order. Each vector
  // is given the channel count it must serve, or 0 when the affine flag or the activation leaves
  // it unused.
  arguments.memory(op.input(), op.output(), *records.mean, *records.deviation)
      .vector(weightOf(op), affine ? op.output().dims.c : 0)
      .vector(biasOf(op), affine ? op.output().dims.c : 0)
      .vector(slopes, activation.code == Activation::kPrelu ? op.output().dims.c : 0)
      .scalar(activation.limit)
      .words<16>(normaliseWords(op, records, statistics.perStatistic, activation, affine, slopes));
  return arguments.over(op.input());
}

// Only step 1 runs when an external buffer holds the statistics and this run is not to renew them.
bool reusesStatistics(const QenN_Net& net) {
  // Bit 0 of the mode flags asks for fresh statistics. With the bit clear, the external buffer's
  // contents from an earlier run are taken as they are.
  const QenN_ExternalBuffer* external = net.offersLevel(1) ? net.externalBuffer.get() : nullptr;
  return external != nullptr && (external->modeFlags & 1U) == 0;
}

Result enqueue(std::initializer_list<OclStep*> steps) {
  bool failed = false;
  // The `|=` does not short-circuit: later steps are still enqueued after one fails, and a single
  // failure makes the whole result kRunFailed.
  for (OclStep* step : steps) failed |= OclKernelEnqueue(&step->slot) != 0;
  return failed ? Result::kRunFailed : Result::kOk;
}

Result moveIntoExternal(const QenN_Net& net, StatisticRecords records,
                        const std::array<uint32_t, 2>& offsets) {
  // Without level 1 the records keep the buffers that create() made, and that counts as success.
  if (!net.offersLevel(1)) return Result::kOk;
  return records.moveInto(net, offsets[0], offsets[1]);
}

}  // namespace

QenN_Tensor statisticRecord(int64_t count) {
  QenN_Tensor record;
  record.dataType = QenN_DataType::kFloat32;
  record.layout = Layout::kVector;
  record.dims = {1, static_cast<int32_t>(count), 1, 1};
  // The first two entries are 1, so pitchOf() gives 1 and the product of the three is the count. A
  // record for 64 statistics thus passes the size test of hold(64) and fails that of hold(65).
  record.alignment = {1, 1, static_cast<int32_t>(count), 1, 1};
  return record;
}

Result StatisticRecords::create(const QenN_Tensor& input) {
  // Every statistic sums one or more of the input's elements, so records that hold more entries
  // than the input has elements are damaged: they would only have the device make memory. The
  // stored dims are only the first run's, and are checked against the input's object no earlier
  // than its prepare; the object bounds the elements of every run.
  const int64_t room =
      std::min(std::max<int64_t>(input.dims.elements(), 1), oclHeldElements(input));
  // Both records are checked before either buffer is made, so a damaged second record costs no
  // allocation.
  for (const QenN_Tensor* record : {mean, deviation}) {
    const Alignment& a = record->alignment;
    // Entries below 1 are refused first, since two negative ones would multiply to a plausible
    // size. Two int32 factors fit in 64 bits, but a third might not, hence the saturating product.
    if (a[0] < 1 || a[1] < 1 || a[2] < 1 || saturatingProduct(int64_t{a[0]} * a[1], a[2]) > room) {
      return Result::kBadArgument;
    }
  }
  for (QenN_Tensor* record : {mean, deviation}) {
    const Alignment& a = record->alignment;
    record->data = OclCreateBufferData(record->dataType, {a[0], a[1], a[2]}, {1, 1, 1});
    // If the second allocation fails, the first buffer stays in its record, where destroy() finds
    // it.
    if (oclDataOf(*record) == nullptr) return Result::kNoMemory;
  }
  return Result::kOk;
}

void StatisticRecords::destroy() {
  for (QenN_Tensor* record : {mean, deviation}) {
    OclDestroyData(oclDataOf(*record));
    // With the pointer cleared, hold() refuses the record until new data is put in it.
    record->data = nullptr;
  }
}

bool StatisticRecords::hold(int64_t count) const {
  for (const QenN_Tensor* record : {mean, deviation}) {
    const Alignment& a = record->alignment;
    // Each statistic takes one pitch of elements. An alignment of {1, 4, 16} has 64 elements and a
    // pitch of 4, so it holds 16 statistics and no more.
    if (record->dataType != QenN_DataType::kFloat32 || oclDataOf(*record) == nullptr ||
        int64_t{a[0]} * a[1] * a[2] < count * pitchOf(*record)) {
      return false;
    }
  }
  return true;
}

Result StatisticRecords::moveInto(const QenN_Net& net, uint32_t meanOffset,
                                  uint32_t deviationOffset) {
  const QenN_ExternalBuffer* external = net.externalBuffer.get();
  if (external == nullptr) return Result::kUnsupported;
  // The device object's pointer is stored at a byte offset from the start of the external buffer's
  // struct, with no promise of alignment, so it is loaded bytewise.
  OclData* parent = loadUnaligned<OclData*>(reinterpret_cast<const std::byte*>(external) +
                                            external->deviceSlotOffset);
  if (parent == nullptr) return Result::kBadArgument;
  // The old buffers go only after the external buffer and its parent object are known to exist;
  // the earlier returns leave the records usable.
  destroy();
  for (const auto& [record, offset] : {std::pair{mean, meanOffset}, {deviation, deviationOffset}}) {
    const Alignment& a = record->alignment;
    // The view keeps the record's layout, type and extents, so pitchOf() and the size test in
    // hold() give the same answers before and after the move.
    record->data = OclCreateSubData(parent, static_cast<int32_t>(offset), record->layout,
                                    record->dataType, {a[0], a[1], a[2]});
    if (oclDataOf(*record) == nullptr) return Result::kNoMemory;
  }
  return Result::kOk;
}

// Instance and group norm.

template <class Layer, ClassId Id>
Result StatisticsOclEnv<Layer, Id>::createKernels(const Op<Layer>& op) {
  // Group norm uses the instance norm kernels too; the difference reaches them through the plane
  // count in the words and the work-group size.
  QENN_TRY(statistics.create("instance_norm_step0", op.output().dataType));
  QENN_TRY(normalise.create("instance_norm_step1", op.output().dataType));
  return records().create(op.input());
}

template <class Layer, ClassId Id>
Result StatisticsOclEnv<Layer, Id>::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  // Instance norm has one statistic for each channel of each batch item: N = 2, C = 8, D = 1 gives
  // 16 statistics of one plane. Group norm replaces both numbers below.
  Statistics counted{in.n * in.c, in.d};
  if constexpr (std::is_same_v<Layer, QenN_GroupNormLayer>) {
    QENN_TRY(groupedStatistics(op, op.layer.groups, counted));
  }
  // The records were sized earlier, while N and C are this run's. The statistics kernel writes one
  // entry per statistic into each record, so this has to pass before anything is bound.
  if (!records().hold(counted.count)) return Result::kBadArgument;
  QENN_TRY(prepareGroupedStatistics(statistics, op, records(), op.layer.eps, counted,
                                    std::is_same_v<Layer, QenN_InstanceNormLayer>));
  return prepareNormalise(normalise, op, records(), counted, fused(),
                          op.layer.affine == kAffineParams);
}

template <class Layer, ClassId Id>
Result StatisticsOclEnv<Layer, Id>::forward(const Op<Layer>& op) {
  // Group norm has no shortcut: it computes its statistics on every run, even with its records in
  // the external buffer.
  if constexpr (std::is_same_v<Layer, QenN_InstanceNormLayer>) {
    if (reusesStatistics(op.net)) return enqueue({&normalise});
  }
  return enqueue({&statistics, &normalise});
}

template <class Layer, ClassId Id>
void StatisticsOclEnv<Layer, Id>::uninit(const Op<Layer>& /*op*/) {
  records().destroy();
}

template <class Layer, ClassId Id>
Result StatisticsOclEnv<Layer, Id>::hook(const Op<Layer>& op) {
  return moveIntoExternal(op.net, records(), externalOffsets);
}

// The member templates are defined in this source file, so a further layer type needs its own
// instantiation here to link.
template struct StatisticsOclEnv<QenN_InstanceNormLayer, 0x118>;
template struct StatisticsOclEnv<QenN_GroupNormLayer, 0x137>;

// Layer norm.

Result QenN_LayerNormOclEnv::createKernels(const Op<Layer>& op) {
  // prepare() evaluates the same selector again to choose counts and ranges, so the layer's flag
  // must not change between the two calls.
  const bool rows = alongRows(op);
  QENN_TRY(
      statistics.create(rows ? "layer_norm_w_step0" : "instance_norm_step0", op.output().dataType));
  QENN_TRY(
      normalise.create(rows ? "layer_norm_w_step1" : "instance_norm_step1", op.output().dataType));
  return records().create(op.input());
}

Result QenN_LayerNormOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  Statistics counted{};
  if (alongRows(op)) {
    // Every row is its own statistic; G only reaches the kernels' words, as 0 when unset.
    const int32_t g = static_cast<int32_t>(groups);
    // With N = 1, C = 4, D = 1 and H = 10 there are 40 statistics. The test on g avoids a division
    // by zero, and divisibility is not required because the rows do not depend on the groups.
    counted = {in.n * in.c * in.d * in.h, g > 0 ? in.c * in.d / g : 0};
  } else {
    QENN_TRY(groupedStatistics(op, groups, counted));
  }
  if (!records().hold(counted.count)) return Result::kBadArgument;
  if (alongRows(op)) {
    // One work-item handles one row: H by C * D * N is 10 by 4 for the example above, matching the
    // 40 counted entries. No reduction group is needed, unlike in the grouped form.
    QENN_TRY(OclArguments(statistics)
                 .memory(op.input(), mean, deviation)
                 .scalar(op.layer.eps)
                 .words<8>(statisticWords(op.input(), records(), counted.perStatistic))
                 .over({in.h, in.c * in.d * in.n, 1, 1, 1}));
  } else {
    QENN_TRY(prepareGroupedStatistics(statistics, op, records(), op.layer.eps, counted));
  }
  return prepareNormalise(normalise, op, records(), counted, fused(),
                          op.layer.affine == kAffineParams);
}

void QenN_LayerNormOclEnv::uninit(const Op<Layer>& /*op*/) { records().destroy(); }

// Instance norm with multiply-add.

Result QenN_InstanceNormMadOclEnv::createKernels(const Op<Layer>& op) {
  if (op.layer.mode != 0) return Result::kBadArgument;
  QENN_TRY(statistics.create("instance_norm_step0", op.output().dataType));
  // This kernel takes the place of the normalisation step and does the multiply-add in the same
  // pass.
  QENN_TRY(mad.create("mad_in", op.output().dataType));
  return records().create(op.input());
}

Result QenN_InstanceNormMadOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& x = op.input(0);
  // A missing second or third input is replaced by x, so the kernel has a tensor bound in each of
  // its three source slots.
  const QenN_Tensor& a = op.inputs.size() > 1 ? op.input(1) : x;
  const QenN_Tensor& b = op.inputs.size() > 2 ? op.input(2) : x;
  const Statistics counted{x.dims.n * x.dims.c, x.dims.d};
  // The kernel runs over x and reads a and b at the same positions, so their dims have to match.
  if (!records().hold(counted.count) || a.dims != x.dims || b.dims != x.dims) {
    return Result::kBadArgument;
  }
  QENN_TRY(prepareGroupedStatistics(statistics, op, records(), op.layer.eps, counted, true));

  Result result = Result::kOk;
  const QenN_Tensor* slopes = slopesOf(op, relu_flag, result);
  QENN_TRY(result);
  const QenN_Tensor* weight = weightOf(op);
  // This layer has no affine flag: the weight is always applied, so at least one param is
  // required.
  if (weight == nullptr) return Result::kBadArgument;
  // Indexed below as 0 for x, 1 for a, 2 for b and 3 for the output.
  const DevicePitches pitches[] = {devicePitches(x), devicePitches(a), devicePitches(b),
                                   devicePitches(op.output())};
  const int32_t channels = op.output().dims.c;
  // The slope slot is always bound; without a third param the bias fills it, with a required count
  // of 0. The kernel reads its arguments and words by position.
  return OclArguments(mad)
      .memory(x, a, b, op.output(), mean, deviation)
      .vector(weight, channels)
      .vector(biasOf(op), channels)
      .vector(slopes != nullptr ? slopes : biasOf(op), 0)
      .scalar(toInt(relu_flag))
      .scalar(relux_max)
      .words<16>({pitches[0].row, pitches[0].slice, pitches[1].row, pitches[1].slice,
                  pitches[2].row, pitches[2].slice, op.output().dims.d, channels, pitches[3].row,
                  pitches[3].slice, StatisticRecords::pitchOf(mean),
                  StatisticRecords::pitchOf(deviation), paramPitches(weight).slice,
                  paramPitches(biasOf(op)).slice, paramPitches(slopes).slice, x.dims.d})
      .over(x);
}

Result QenN_InstanceNormMadOclEnv::forward(const Op<Layer>& op) {
  // The statistics step is left out, but x is still read, as the multiply-add kernel normalises it
  // itself.
  if (reusesStatistics(op.net)) return enqueue({&mad});
  return enqueue({&statistics, &mad});
}

void QenN_InstanceNormMadOclEnv::uninit(const Op<Layer>& /*op*/) { records().destroy(); }

Result QenN_InstanceNormMadOclEnv::hook(const Op<Layer>& op) {
  return moveIntoExternal(op.net, records(), externalOffsets);
}

}  // namespace zephyl::nn

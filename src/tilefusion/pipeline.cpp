// The order of the fusion's stages, their common set-up and the time budget.
#include <bit>
#include <cfloat>
#include <numbers>

#include "imgcore/cv_heap.h"
#include "imgcore/numeric.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/context.h"
#include "tilefusion/rec709.h"
#include "tilefusion/stage_clock.h"

namespace zephyl {
namespace {

// A raised cosine: tiles half a tile apart add up to 1.
zq::Mat makeWindow() {
  // The half-step in 2 x i + 1 makes the curve symmetric and keeps it above 0, which the
  // reciprocals below need. With a tile of 16 the first sample is 0.0096 and the ninth 0.9904,
  // together 1.
  const auto cosine = [](int i) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * (2 * i + 1) / kSorvaneTile);
  };
  cv::Mat_<float> window(kSorvaneTile + 1, kSorvaneTile);
  for (int y = 0; y < kSorvaneTile; ++y) {
    for (int x = 0; x < kSorvaneTile; ++x) window(y, x) = static_cast<float>(cosine(y) * cosine(x));
  }
  // The row past the tile holds reciprocals: for a column, 1 over what rows 0 and kSorvaneStride
  // add up to there. The curve's symmetry lets one half be mirrored into the other.
  float* edge = window[kSorvaneTile];
  for (int x = 0; x < kSorvaneStride; ++x) {
    edge[x] = edge[kSorvaneTile - 1 - x] = 1 / (window(0, x) + window(kSorvaneStride, x));
  }
  return window;
}

zq::Mat makeGammaTable(int lumamax) {
  cv::Mat_<uint8_t> table(1, lumamax + 1);
  // A luma is itself the index, so lumamax needs an entry too. The 0.5 rounds to nearest; the last
  // entry is 255 x 1 + 0.5, cut to 255.
  for (int i = 0; i <= lumamax; ++i) {
    table(i) = static_cast<uint8_t>(255 * rec709Encode(static_cast<double>(i) / lumamax) + 0.5);
  }
  return table;
}

void assertUsable(const SorvaneContext& context) {
  const int tilesize = context.tilesize, count = context.count;
  const int brows = context.brows, bcols = context.bcols;
  const float csvar = context.csvar, rawiso = context.rawiso;
  const std::vector<zq::Mat>& input = context.input;
  ZQ_ASSERT(tilesize == 16 || tilesize == 32 || tilesize == 64);
  ZQ_ASSERT((brows % 2 == 0) && (brows > 4 * tilesize));
  ZQ_ASSERT((bcols % 2 == 0) && (bcols > 4 * tilesize));
  ZQ_ASSERT(FLT_EPSILON < csvar && 1.F <= rawiso);
  for (int i = 1; i < count; ++i) ZQ_ASSERT(input[0].size == input[i].size);
}

}  // namespace

void SorvanePrepare(SorvaneContext& context) {
  startStages(context);
  // chktime counts thousandths of a second: 60000 puts the deadline 60 s of ticks after stagetick.
  context.deadline =
      context.stagetick + static_cast<int64_t>(zq::getTickFrequency() * 0.001 * context.chktime);

  const int count = context.count = static_cast<int>(context.input.size());
  ZQ_ASSERT(0 < count);
  context.brows = context.input[0].rows;
  context.bcols = context.input[0].cols;
  assertUsable(context);
  context.brows = alignDown(context.brows, kSorvaneTile);
  context.bcols = alignDown(context.bcols, kSorvaneTile);
  context.accums.clear();

  const double iso = context.rawiso;
  // At ISO 100 the slope is 0.05 + 0.0050057 = 0.0550057 and the floor 0.0394 + 0.00706 + 0.225 =
  // 0.27146.
  context.noiseslope = static_cast<float>(iso * 0.0005 + 0.0050057);
  context.noisefloor = static_cast<float>(0.000394 * iso + 7.06e-7 * iso * iso + 0.225);
  context.window = makeWindow();
  // The trailing zeros are the logarithm of a power of two, which assertUsable has made sure of: a
  // tilesize of 16 gives 12 bits and a lumamax of 4095, 64 gives 10 and 1023.
  context.lumabits = 16 - std::countr_zero(static_cast<unsigned>(context.tilesize));
  context.lumamax = (1 << context.lumabits) - 1;
  context.gammalut = makeGammaTable(context.lumamax);
}

void SorvanePipeline(SorvaneContext& context) {
  constexpr struct {
    const char* name;
    void (*run)(SorvaneContext&);
  } kStages[] = {
      {"prepare", SorvanePrepare},           //
      {"luminary", splitFrames},             //
      {"idxref", SorvaneChooseReference},    //
      {"homography", estimateHomographies},  //
      {"match", matchTiles},                 //
      {"weight", weighTiles},                //
      {"fusion", mergeTiles},                //
      {"summary", sumAccumulators},          //
      {"normalize", normalizeMosaic},
  };
  for (const auto& stage : kStages) {
    stage.run(context);
    finishStage(context, stage.name);
  }
}

// Frames are claimed in order and a claimed one is always finished, so the finished are the first.
// A single frame runs on the calling thread, where its body may share out its own loops.
void forEachFrameWithinBudget(SorvaneContext& context, const std::function<void(int)>& body) {
  if (context.count == 2) {
    body(1);
    return;
  }
  std::atomic<int> finished = 0;
  zq::parallel_for({1, context.count}, [&](std::atomic<int>& next, int end) {
    for (int frame; (frame = next++) < end;) {
      body(frame);
      ++finished;
      // Looked at after the body, so a claimed frame is completed even when the deadline had
      // already passed. The break ends this worker alone.
      if (zq::getTickCount() > context.deadline) break;
    }
  });
  // The 1 is frame 0, which no body is given: with 1 to 3 finished out of 6 frames, the count
  // becomes 4.
  context.count = 1 + finished;
}

zq::Mat allocateLarge(int rows, int cols, int type) { return zq::largeMat(rows, cols, type); }

void copyInBands(const zq::Mat& from, const zq::Mat& to) {
  // `to` must already have the size and type of `from`, as a band is written through a header on
  // its rows.
  zq::parallel_for({0, from.rows}, [&](const zq::Range& rows) {
    from.rowRange(rows.start, rows.end).copyTo(to.rowRange(rows.start, rows.end));
  });
}

}  // namespace zephyl

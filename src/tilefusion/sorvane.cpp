// The entry points: parameter checks, and the six steps of a run.
#include "tilefusion/sorvane.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstring>
#include <span>

#include "imgcore/bayer.h"
#include "imgcore/numeric.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/context.h"
#include "tilefusion/gain_lut.h"
#include "tilefusion/lens_shading.h"
#include "tilefusion/stage_clock.h"
#include "tilefusion/tone_mapper.h"

// For functions that return Status. The condition's own text goes into the message, so the names
// of the variables tested show up there; the variable arguments let a condition contain commas.
#define SORVANE_CHECK(...) \
  if (!(__VA_ARGS__)) return refuse(#__VA_ARGS__)
#define SORVANE_CHECK_AS(condition, text) \
  if (!(condition)) return refuse(text)

namespace zephyl {

// What a neural denoiser would be given of the merged frame.
struct SorvaneAiRecord {
  int verbose = 0;
  int pattern = 0;
  float totalGain = 0;
  zq::Mat frame;
  cv::Rect crop;
  void* scratch = nullptr;
};

namespace {

// The component's own numbers for the patterns: RGGB, BGGR, GRBG, GBRG.
constexpr unsigned Raw_Patt_Impl = 4;
// The array follows the order of BayerPattern's values, so reordering those needs a change here:
// value 1 becomes 2, and 3 becomes 1.
int SorvaneRawPattern(BayerPattern pattern) { return std::array{0, 2, 3, 1}[pattern]; }

// The place for a denoiser between merge and tone mapping; none is fitted.
void aiDenoiseHook(const SorvaneAiRecord&) {}

Status refuse(const char* condition) {
  zq::printf(0, "sorvane_check failed : %s\n", condition);
  errno = EINVAL;
  return kBadArgument;
}

void dumpParameters(const SorvaneDesc& md) {
  const auto whole = [](const char* name, int value) { zq::printf(0, "%16s = %d\n", name, value); };
  const auto real = [](const char* name, float value) {
    zq::printf(0, "%16s = %f\n", name, value);
  };
  const auto image = [](const char* name, const OvraImage& i) {
    zq::printf(0, "%16s = %dx%d, step %d, paf %u\n", name, i.i32Width, i.i32Height, i.pi32Pitch[0],
               i.u32PixelArrayFormat);
  };
  whole("verbose", md.verbose);
  whole("spatial", md.spatial);
  whole("tilesize", md.tilesize);
  whole("stepmask", md.stepmask);
  real("csvar", md.csvar);
  real("bdlarge", md.bdlarge);
  whole("blacklevel[0]", md.blacklevel[0]);
  whole("whitelevel[0]", md.whitelevel[0]);
  zq::printf(0, "%16s = %f, %f, %f\n", "wbbgr", md.wbbgr[0], md.wbbgr[1], md.wbbgr[2]);
  real("ispgain", md.ispgain);
  real("sensorgain", md.sensorgain);
  real("adrcgain", md.adrcgain);
  real("shutter", md.shutter);
  real("luxindex", md.luxindex);
  whole("scenemode", md.scenemode);
  whole("camerastate", md.camerastate);
  whole("cameramode", md.cameramode);
  whole("facecnt", md.facecnt);
  whole("count", md.count);
  whole("idxref", md.idxref);
  whole("chktime", md.chktime);
  whole("chkcount", md.chkcount);
  image("input[0]", md.input[0]);
  image("lsctable", md.lsctable);
}

struct CameraGains {
  float isp, sensor;
  // Gains of 2 and 4 stand for ISO 800.
  float iso() const { return isp * 100 * sensor; }
};

// Some camera modes get more digital gain the darker the scene is.
CameraGains adjustedGains(const SorvaneDesc& md) {
  // To be applied once a run: checkFrames looks at the result, adjustCamera stores it, and the
  // later steps read the stored values. At a luxindex of 500 a boost multiplies the ISP gain by
  // (500 - 400) / 100 + 1 = 2. Below 100 even the percent mode leaves the gains alone.
  constexpr int kGainInPercentMode = 4224, kEarlyBoostMode = 1164;
  CameraGains gains = {md.ispgain, md.sensorgain};
  if (md.luxindex < 100) return gains;
  const bool lateBoost = md.cameramode >= 0x1000 && md.cameramode <= 0x10FF;
  if ((lateBoost && md.luxindex > 480) || (md.cameramode == kEarlyBoostMode && md.luxindex > 400)) {
    gains.isp *= (md.luxindex - 400) / 100 + 1;
  }
  if (md.cameramode == kGainInPercentMode) gains.sensor /= 100;
  return gains;
}

// A side of the crop: a multiple of 16 that leaves room for a shift to the blue sample.
// Nothing is left of a side shorter than 2, whatever its value.
int croppedSide(int side) { return side < 2 ? 0 : alignDown(side - 2, 16); }

// Centred, with sides that are multiples of 16, starting on a blue sample.
cv::Rect cropOf(const OvraImage& frame, BayerPattern pattern) {
  // A side of 18 keeps 16: half the remainder, 1, is rounded down to 0, and blue in the second
  // column makes it 1, so the crop covers 1 to 16 and still fits. The 2 samples held back by
  // croppedSide allow for this.
  const BayerLayout layout(pattern);
  const int width = croppedSide(frame.i32Width), height = croppedSide(frame.i32Height);
  return {alignDown((frame.i32Width - width) / 2, 2) + layout.column(kBayerB),
          alignDown((frame.i32Height - height) / 2, 2) + layout.row(kBayerB), width, height};
}

Status checkSettings(SorvaneDesc* md) {
  SORVANE_CHECK((0 < md->count) && (md->count <= ZQ_SORVANE_MaxInput));
  const std::optional<RawFormat> format = parseRawFormat(md->input[0].u32PixelArrayFormat);
  if (!format) zq::printf(0, "unsupport OVRA_PAF_RAW type %u\n", md->input[0].u32PixelArrayFormat);
  // An unknown format becomes -1, which as unsigned is above the limit, so format has a value past
  // the next check.
  const int patt = format ? SorvaneRawPattern(format->pattern) : -1;
  SORVANE_CHECK(static_cast<unsigned>(patt) < Raw_Patt_Impl);
  const int depth = format->depth;
  SORVANE_CHECK(9 <= depth && depth <= 14);
  // In unsigned arithmetic, where the lowest integer less 1 does not overflow.
  const auto tile = static_cast<unsigned>(md->tilesize);
  // Together with the range after it this leaves 16, 32 and 64. A tilesize of 0 passes here and
  // fails there.
  SORVANE_CHECK_AS((tile & (tile - 1)) == 0, "(md->tilesize & (md->tilesize - 1)) == 0");
  SORVANE_CHECK(16 <= md->tilesize && md->tilesize <= 64);
  for (int cn = 0; cn < 4; ++cn) {
    // Changes the caller's descriptor: a white level not above black becomes the format's full
    // scale, 1023 at 10 bits. The checks after it still refuse a black level as high as that.
    if (md->whitelevel[cn] <= md->blacklevel[cn]) md->whitelevel[cn] = (1 << depth) - 1;
    SORVANE_CHECK(0 <= md->blacklevel[cn]);
    SORVANE_CHECK(md->blacklevel[cn] < md->whitelevel[cn]);
    SORVANE_CHECK(md->whitelevel[cn] <= SHRT_MAX);
  }
  return kOk;
}

// The shading table is used only when it has at least three rows and columns.
bool shadesLens(const SorvaneDesc& md) {
  // Asked by both checkFrames and correctShading, so a table that is used has been checked; a
  // smaller one is skipped without an error.
  return (md.stepmask & kSorvaneLensShading) && md.lsctable.i32Width >= 3 &&
         md.lsctable.i32Height >= 3;
}

// What the steps would otherwise assert, before any frame has changed.
Status checkFrames(const SorvaneDesc& md, const cv::Rect& crop) {
  const OvraImage& first = md.input[0];
  // The crop is worked out from the first frame and laid over the others, so size and pitch must
  // agree.
  for (const OvraImage& frame : std::span(md.input, md.count)) {
    SORVANE_CHECK(frame.ppu8Plane[0] != nullptr);
    SORVANE_CHECK(frame.i32Width == first.i32Width && frame.i32Height == first.i32Height);
    SORVANE_CHECK(frame.pi32Pitch[0] == first.pi32Pitch[0]);
  }
  // The pitch is in bytes, at two a sample.
  SORVANE_CHECK(first.pi32Pitch[0] % 2 == 0 && first.pi32Pitch[0] / 2 >= first.i32Width);
  const int brows = crop.height, bcols = crop.width, tilesize = md.tilesize;
  SORVANE_CHECK(brows > 0 && bcols > 0);
  if (shadesLens(md)) {
    const OvraImage& lsc = md.lsctable;
    const int lscrow = lsc.i32Height, lsccol = lsc.i32Width, hrows = brows / 2, hcols = bcols / 2;
    SORVANE_CHECK(2 < lscrow && lscrow <= hrows);
    SORVANE_CHECK(2 < lsccol && lsccol <= hcols);
    for (int plane = 0; plane < 4; ++plane) {
      SORVANE_CHECK(lsc.ppu8Plane[plane] != nullptr &&
                    lsc.pi32Pitch[plane] >= lsccol * static_cast<int>(sizeof(float)));
    }
  }
  if (!(md.stepmask & kSorvaneFusion)) return kOk;
  // The limits of assertUsable, refused here with an error instead of an assertion; the two must
  // be kept alike. md still holds the unadjusted gains, hence adjustedGains.
  SORVANE_CHECK((brows % 2 == 0) && (brows > 4 * tilesize));
  SORVANE_CHECK((bcols % 2 == 0) && (bcols > 4 * tilesize));
  const float csvar = md.csvar, rawiso = adjustedGains(md).iso();
  SORVANE_CHECK(FLT_EPSILON < csvar && 1.F <= rawiso);
  return kOk;
}

zq::Mat wholeView(const OvraImage& frame) {
  // A header on the frame's own memory, so writes through it change the frame.
  return {frame.i32Height, frame.i32Width, CV_16S, frame.ppu8Plane[0],
          static_cast<size_t>(frame.pi32Pitch[0])};
}

zq::Mat SorvaneCropView(const OvraImage& frame, const cv::Rect& crop) {
  return wholeView(frame)(crop);
}

// The half planes are packed into a frame's buffer from its crop's first sample on, across what
// lies between one crop row's end and the next one's start.
zq::Mat gapsBetweenRows(zq::Mat crop) {
  // A gap is a row's right margin, the padding and the next row's left margin: with 4096 samples a
  // step and a crop 3984 wide, 112 samples. No row follows the last one, hence rows - 1.
  return {crop.rows - 1, static_cast<int>(crop.step1()) - crop.cols, CV_16S,
          crop.ptr<int16_t>() + crop.cols, crop.step};
}

class Run {
 public:
  Run(SorvaneDesc& md, BayerPattern pattern, const cv::Rect& crop)
      : md_(md), pattern_(pattern), crop_(crop), merged_(SorvaneCropView(md.input[0], crop)) {}

  void execute() {
    // The steps that stepmask can switch off look at it themselves. The camera comes first because
    // implement reads the adjusted gains, and the clip last because it undoes the scale that
    // implement set up.
    step("sorvane camera", &Run::adjustCamera);
    step("sorvane implement", &Run::implement);
    step("lens shading", &Run::correctShading);
    step("ai denoise", &Run::copyAndDenoise);
    step("tone mapping", &Run::mapTones);
    step("clip", &Run::returnToSensorRange);
  }

 private:
  void step(const char* name, void (Run::*work)()) {
    (this->*work)();
    finishStage(md_, name, "");
  }

  void adjustCamera() {
    const CameraGains gains = adjustedGains(md_);
    md_.ispgain = gains.isp;
    md_.sensorgain = gains.sensor;
    if (md_.verbose & kSorvaneDetails)
      zq::printf(0, "%-40sispgain = %f\n", kSorvaneDetailPrefix, md_.ispgain);
  }

  SorvaneContext makeContext() const {
    SorvaneContext context;
    context.verbose = md_.verbose;
    context.spatial = md_.spatial;
    context.tilesize = md_.tilesize;
    context.csvar = md_.csvar;
    context.bdlarge = md_.bdlarge;
    context.rawiso = CameraGains{md_.ispgain, md_.sensorgain}.iso();
    context.blacklevel = md_.blacklevel[0];
    context.whitelevel = md_.whitelevel[0];
    // The ISP gain rides on the white balance: 2 x 1.5 gives 3.
    for (int k = 0; k < 3; ++k) context.wbgain[k] = md_.wbbgr[k] * md_.ispgain;
    context.idxref = md_.idxref;
    context.chktime = md_.chktime;
    context.chkcount = md_.chkcount;
    // Views, not copies: the pipeline is given the caller's own frames.
    for (int i = 0; i < md_.count; ++i)
      context.input.push_back(SorvaneCropView(md_.input[i], crop_));
    return context;
  }

  // Leaves the first frame's crop at the working scale, merged or not.
  void implement() {
    md_.spatial = md_.spatial != 0;
    md_.croprect = {crop_.x, crop_.y, crop_.br().x, crop_.br().y};
    if (md_.verbose & kSorvaneDetails) {
      zq::printf(0, "%-40scroprect: %d×%d+%d+%d\n", kSorvaneDetailPrefix, crop_.width, crop_.height,
                 crop_.x, crop_.y);
    }
    SorvaneContext context = makeContext();
    if (!(md_.stepmask & kSorvaneFusion)) {
      makeNormalizingLut(context.blacklevel, context.whitelevel, context.wbgain).apply(merged_);
      md_.idxref = 0;
      return;
    }
    // Saved before the merge, whose half planes are packed over these samples, and put back after
    // it.
    const zq::Mat margins = gapsBetweenRows(merged_).clone();
    SorvanePipeline(context);
    margins.copyTo(gapsBetweenRows(merged_));
    // The time budget may have lowered the count, and the later steps go by this one to find the
    // frames they may use.
    md_.count = context.count;
    md_.idxref = context.idxref;
  }

  void correctShading() {
    const OvraImage& lsc = md_.lsctable;
    if (!shadesLens(md_)) return;
    std::array<zq::Mat, 4> tables;
    for (int position = 0; position < 4; ++position) {
      const int plane = 3 - position;  // the table starts on red, the crop on blue
      tables[position] =
          zq::Mat(lsc.i32Height, lsc.i32Width, CV_32F, lsc.ppu8Plane[plane], lsc.pi32Pitch[plane]);
    }
    SorvaneLensShading(merged_, tables);
  }

  void copyAndDenoise() {
    // The second frame receives the merged one as it is before tone mapping, so this must come
    // before mapTones.
    if (md_.count >= 2) copyInBands(wholeView(md_.input[0]), wholeView(md_.input[1]));
    if (!(md_.stepmask & kSorvaneAiDenoise)) return;
    *md_.airecord = {md_.verbose,
                     SorvaneRawPattern(pattern_),
                     md_.ispgain * md_.sensorgain,
                     wholeView(md_.input[0]),
                     crop_,
                     spareFrame()};
    aiDenoiseHook(*md_.airecord);
  }

  void mapTones() {
    if (md_.stepmask & kSorvaneToneMapping)
      SorvaneToneMapper(merged_, md_.verbose, spareFrame()).run();
  }

  // The white balance comes out again; the ISP gain stays in.
  void returnToSensorRange() {
    const int black = md_.blacklevel[0], white = md_.whitelevel[0];
    std::array<float, 3> gains;
    for (int k = 0; k < 3; ++k)
      gains[k] = md_.wbbgr[k] * kSorvaneWhite / static_cast<float>(white - black);
    const SorvaneGainLut lut(SorvaneGainLut::kInverse, black, gains, 1, 0, white);
    // copyAndDenoise left this copy at the working scale, so it needs the same way back.
    if (md_.count >= 2) lut.apply(SorvaneCropView(md_.input[1], crop_));
    lut.apply(merged_);

    OvraRect& valid = md_.croprect;
    // The sides move in by 2 or 3 samples and end on even numbers: a left of 8 becomes 10 and one
    // of 9 becomes 12, a right of 3992 or 3993 becomes 3990.
    valid = {alignDown(valid.left + 3, 2), alignDown(valid.top + 3, 2),
             alignDown(valid.right - 2, 2), alignDown(valid.bottom - 2, 2)};
  }

  // A buffer that holds nothing of value after the merge.
  void* spareFrame() const {
    // From three frames on, the last is neither the merged frame nor its copy in the second.
    return md_.count >= 3 ? md_.input[md_.count - 1].ppu8Plane[0] : nullptr;
  }

  SorvaneDesc& md_;
  const BayerPattern pattern_;
  const cv::Rect crop_;
  const zq::Mat merged_;
};

}  // namespace

Status zq_sorvane_initialize(SorvaneDesc* md) {
  ZQ_ASSERT(md);
  *md = {};
  md->spatial = 1;
  md->tilesize = kSorvaneDefaultTileSize;
  md->stepmask = kSorvaneFusion | kSorvaneLensShading | kSorvaneAiDenoise | kSorvaneToneMapping;
  md->csvar = 8;
  md->bdlarge = 1;
  md->chkcount = 4;
  md->chktime = 60000;
  md->wbbgr[0] = md->wbbgr[1] = md->wbbgr[2] = 1;
  md->ispgain = md->sensorgain = md->adrcgain = 1;
  // A count of -4 fails checkSettings until the caller sets one. An idxref of -4 scores the first
  // five frames, or takes frame count / 2 when there are four or fewer.
  md->count = md->idxref = -4;
  // Owned by the descriptor until zq_sorvane_release deletes it.
  md->airecord = new SorvaneAiRecord;
  return kOk;
}

void zq_sorvane_set_num_threads(int n) { zq::setNumThreads(n); }

Status zq_sorvane_run(SorvaneDesc* md) {
  ZQ_ASSERT(md);
  startStages(*md);
  // Before the checks, so that the parameters of a refused run are printed too.
  if (md->verbose & kSorvaneDetails) dumpParameters(*md);
  ZEPHYL_TRY(checkSettings(md));
  // checkSettings has refused unknown formats, so the result can be dereferenced.
  const BayerPattern pattern = parseRawFormat(md->input[0].u32PixelArrayFormat)->pattern;
  const cv::Rect crop = cropOf(md->input[0], pattern);
  ZEPHYL_TRY(checkFrames(*md, crop));
  Run(*md, pattern, crop).execute();
  return kOk;
}

bool SorvaneFusionFits(int width, int height, int tilesize) {
  // The size limits of checkFrames, to be asked beforehand: a tilesize of 64 needs more than 256
  // after cropping, so 272, and thus a side of at least 274.
  return croppedSide(width) > 4 * tilesize && croppedSide(height) > 4 * tilesize;
}

Status zq_sorvane_release(SorvaneDesc* md) {
  ZQ_ASSERT(md);
  // Leaves null behind, so a second release deletes nothing.
  delete std::exchange(md->airecord, nullptr);
  std::memset(md->reservedTail, 0, sizeof md->reservedTail);
  return kOk;
}

}  // namespace zephyl

/*
 * Launches the kernels of two demosaics that turn a mosaic into full B, G and R planes. Both
 * spread the samples over the planes, fill in green and then red and blue. PPG does so once, in
 * place; AHD builds one candidate along the rows and one along the columns, converts both to
 * another colour space, measures their homogeneity and merges them into the handle's planes.
 * Stages read what earlier ones wrote, so the order of launches is part of the algorithm.
 */
#include "gpuburst/demosaic.h"

#include <algorithm>

namespace zephyl::gpuburst {
namespace {

constexpr WorkSize kMergeGroup = {8, 16};
constexpr WorkSize kPassGroup = {32, 8};

// The filter words in the order of the kernels' digits.
constexpr uint32_t kPhases[] = {0x16161616, 0x61616161, 0x94949494, 0x49494949};

// The member for this run's filter word of the family that begins with `first`; a failure for a
// word that has none.
std::optional<Kernel> kernelForPhase(OclMfHandle& handle, Kernel first, const char* label) {
  // A family's four members must follow one another in the Kernel enum in the order of kPhases:
  // 0x94949494 is at index 2 and selects first + 2. Reordering either list would launch a kernel
  // for the wrong phase.
  const auto* phase = std::ranges::find(kPhases, handle.param->filters);
  if (phase != std::end(kPhases)) return static_cast<Kernel>(first + (phase - kPhases));
  // The error goes to the device and the caller skips the launch, so the function itself has
  // nothing to return.
  handle.gpu->device.check(label, CL_INVALID_KERNEL);
  return std::nullopt;
}

// The AHD sequence. Each stage reads one pixel further than the last, so its margin grows by one.
class AhdDemosaic {
 public:
  AhdDemosaic(OclMfHandle& handle, int lo, int hi)
      : handle_(handle),
        gpu_(*handle.gpu),
        param_(*handle.param),
        ahd_(*handle.buffers->ahd),
        rows_(handle.buffers->planes),
        columns_(ahd_.vertical),
        lo_(lo),
        hi_(hi) {}

  void run(const OclMem& mosaic) {
    spreadMosaic(mosaic);
    interpolateGreen();
    // Green comes first because AHD interpolates red and blue through their difference from green.
    interpolateChroma(rows_);
    interpolateChroma(columns_);
    convertColours(rows_, *ahd_.lab[0]);
    convertColours(columns_, *ahd_.lab[1]);
    // Compares the two candidates, so both have to be converted by now.
    measureHomogeneity();
    chooseDirections();
    spreadMosaic(mosaic);  // the candidates reached into the border band
    if (param_.ahdMedian) filterChroma();
  }

 private:
  static constexpr int kGreenMargin = 2, kChromaMargin = 3, kHomogeneityMargin = 4, kBorder = 5;

  void spreadMosaic(const OclMem& mosaic) {
    // Both candidates start from the same samples and differ only by later interpolation. The
    // range has half the width, one work item for two neighbouring pixels of a row.
    gpu_.launch(Knl_Merge2, {width_ / 2, height_}, kMergeGroup,
                {mosaic.buffer, rows_.blue->buffer, rows_.green->buffer, rows_.red->buffer,
                 columns_.blue->buffer, columns_.green->buffer, columns_.red->buffer, width_,
                 height_, pitch_, param_.filters});
  }

  void interpolateGreen() {
    // A work item covers two columns but one row, so the margin is subtracted once across and
    // twice down: 4000 x 3000 pixels give 1998 x 2996 items. Only green of the column candidate is
    // passed, since blue and red are still the same in both.
    gpu_.launch(Knl_InterGG2, {width_ / 2 - kGreenMargin, height_ - 2 * kGreenMargin}, kPassGroup,
                {rows_.blue->buffer, rows_.green->buffer, rows_.red->buffer, columns_.green->buffer,
                 width_, pitch_, kGreenMargin, kGreenMargin, param_.filters});
  }

  void interpolateChroma(const BgrPlanes& planes) {
    for (const Kernel family : {Knl_AHD_InterR0, Knl_AHD_InterB0}) {
      const auto kernel = kernelForPhase(handle_, family, "clSetKernelArg OclMfDemosaicAHD");
      if (!kernel) continue;
      // Here an item stands for a 2 x 2 cell, so the margin is subtracted once in both directions:
      // 4000 x 3000 pixels give 1997 x 1497 items.
      gpu_.launch(
          *kernel, {width_ / 2 - kChromaMargin, height_ / 2 - kChromaMargin}, kPassGroup,
          {planes.blue->buffer, planes.green->buffer, planes.red->buffer, width_, height_, pitch_,
           planes.blue->planeSize, kChromaMargin, kChromaMargin, param_.filters, lo_, hi_});
    }
  }

  void convertColours(const BgrPlanes& planes, const OclMem& lab) {
    // X, Y and Z from red, green and blue.
    static constexpr cl_float4 kToXyz[] = {{{0.680609882f, 0.0351537615f, 0.284236223f, 0}},
                                           {{0.248334274f, 0.71661061f, 0.0350551084f, 0}},
                                           {{0.107790127f, -0.50595957f, 1.39844835f, 0}}};
    // The names bind by position, so they rely on BgrPlanes declaring blue, green and red in this
    // order.
    const auto& [blue, green, red] = planes;
    if (param_.ahdUsesYcc) {
      // For hi = 2047 this is 1024 * 16384 + 8192; the 8192 is the half that rounds a later shift
      // by 14. The product fits an int while hi is below 131071.
      const int chromaOffset = ((hi_ * 16384 + 16384) >> 1) + 8192;  // mid-scale, rounded, in Q14
      const cl_int8 yuv0 = {{hi_, lo_, chromaOffset, 4898, 9617, 1867, -2763, -5428}};
      const cl_int4 yuv1 = {{8192, 8192, -6859, -1332}};
      gpu_.launch(Knl_CIEYuv, {width_, height_}, kPassGroup,
                  {blue->buffer, green->buffer, red->buffer, width_, pitch_, lab.buffer, width_,
                   lab.pitch, yuv0, yuv1});
    } else {
      gpu_.launch(Knl_CIELab2, {width_, height_}, kPassGroup,
                  {blue->buffer, green->buffer, red->buffer, width_, pitch_, lab.buffer, width_,
                   height_, lab.pitch, kToXyz[0], kToXyz[1], kToXyz[2]});
    }
    // The kernels write the buffer, but measureHomogeneity reads the image, which has to be
    // brought up to date first.
    OclMemUpdateImage(lab);
  }

  void measureHomogeneity() {
    const auto& counts = ahd_.homogeneity;
    gpu_.launch(
        Knl_HomoMap, {width_, height_}, {32, 2},
        {ahd_.lab[0]->image, ahd_.lab[1]->image, counts[0]->buffer, counts[1]->buffer,
         counts[0]->planeSize, width_, height_, pitch_, kHomogeneityMargin, kHomogeneityMargin});
    // Sums the counts over a box, so that chooseDirections decides by a neighbourhood and not by a
    // single pixel.
    for (int direction = 0; direction < 2; ++direction) {
      gpu_.launch(Knl_Box, {width_, height_}, {16, 32},
                  {counts[direction]->buffer, width_, height_, pitch_,
                   ahd_.homogeneitySums[direction]->buffer, width_, height_, pitch_, 0});
    }
  }

  void chooseDirections() {
    // Leaves out a ring of five pixels, so 4000 x 3000 pixels give 3990 x 2990 items. The row
    // candidate's planes are an input and receive the result.
    gpu_.launch(
        Knl_HO2BGR, {width_ - 2 * kBorder, height_ - 2 * kBorder}, {64, 2},
        {ahd_.homogeneitySums[0]->buffer, ahd_.homogeneitySums[1]->buffer, rows_.blue->buffer,
         rows_.green->buffer, rows_.red->buffer, columns_.blue->buffer, columns_.green->buffer,
         columns_.red->buffer, pitch_, width_, height_, pitch_, kBorder, kBorder});
  }

  // The second candidate's planes are free by now and hold the medians.
  void filterChroma() {
    constexpr WorkSize kGroup = {2, 32};
    const auto& [blue, green, red] = rows_;
    gpu_.launch(Knl_MedianFilter0_1, {width_, height_}, kGroup,
                {blue->buffer, green->buffer, red->buffer, pitch_});
    // The medians go to other planes because a median taken in place would read neighbours that
    // were already replaced.
    gpu_.launch(Knl_MedianFilter1_1, {width_, height_}, kGroup,
                {blue->buffer, red->buffer, columns_.blue->buffer, columns_.red->buffer, width_,
                 height_, pitch_, 1, 1});
    // Brings the result back into the handle's blue and red planes, held to lo..hi.
    gpu_.launch(Knl_MedianFilter2_1, {width_, height_}, kGroup,
                {columns_.blue->buffer, green->buffer, columns_.red->buffer, blue->buffer,
                 red->buffer, pitch_, lo_, hi_});
  }

  OclMfHandle& handle_;
  OclMfContext& gpu_;
  const VantriRunParam& param_;
  const AhdBuffers& ahd_;
  const BgrPlanes& rows_;     // the candidate along the rows, and then the result
  const BgrPlanes& columns_;  // the candidate along the columns
  const int lo_, hi_;
  // Initialised from param_ and rows_, which must therefore stay declared above.
  const int width_ = param_.width, height_ = param_.height, pitch_ = rows_.blue->pitch;
};

}  // namespace

void OclMfDemosaicPPG(OclMfHandle& handle, const OclMem& mosaic) {
  constexpr int kGreenMargin = 3, kChromaMargin = 1;
  OclMfContext& gpu = *handle.gpu;
  const auto& [blue, green, red] = handle.buffers->planes;
  const int width = blue->width, height = blue->height, pitch = blue->pitch;
  const uint32_t filters = handle.param->filters;

  gpu.launch(
      Knl_PPG_Merge, {width, height}, kMergeGroup,
      {mosaic.buffer, blue->buffer, green->buffer, red->buffer, width, height, pitch, filters});
  // As in the AHD pass, an item covers two columns and one row, so the margin counts once across
  // and twice down.
  gpu.launch(Knl_PPG_InterG, {width / 2 - kGreenMargin, height - 2 * kGreenMargin}, kPassGroup,
             {blue->buffer, green->buffer, red->buffer, width, pitch, kGreenMargin, kGreenMargin,
              filters});
  for (const Kernel family : {Knl_PPG_InterB0, Knl_PPG_InterR0}) {
    const auto kernel = kernelForPhase(handle, family, "clSetKernelArg OclMfDemosaicPPG");
    if (!kernel) continue;
    gpu.launch(*kernel, {width / 2 - kChromaMargin, height / 2 - kChromaMargin}, kPassGroup,
               {blue->buffer, green->buffer, red->buffer, width, pitch, kChromaMargin,
                kChromaMargin, filters});
  }
}

void OclMfDemosaicAHD(OclMfHandle& handle, const OclMem& mosaic, int lo, int hi) {
  // The constructor of AhdDemosaic dereferences these buffers, so a run without them has to stop
  // here.
  if (!handle.buffers->ahd) {
    handle.gpu->device.check("clSetKernelArg OclMfDemosaicAHD", CL_INVALID_MEM_OBJECT);
    return;
  }
  AhdDemosaic(handle, lo, hi).run(mosaic);
}

}  // namespace zephyl::gpuburst

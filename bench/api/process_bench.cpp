// The whole capture: a bracketed 12-megapixel burst through QEN_ZEPHYL_Process, stage by stage,
// against the chain that one would assemble from OpenCV alone, and how its time and memory grow
// with the pixels and the frames.
#include <malloc.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "runstate/stop_watch.h"
#include "support/library.h"
#include "support/measure.h"
#include "support/memory_holders.h"
#include "support/opencl_warmup.h"
#include "support/opencv_burst.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(4000, 3000);
const std::vector<float> kEvs = {-4, -2, -2, 0, 0, 0, 0, 0};
constexpr int kTimedRuns = 3;
// What the OpenCL driver maps: its loader, its devices, its compiler and its cache of kernels.
const std::vector<std::string> kDriverFiles = {"OpenCL", "pocl", "LLVM", "clang"};

// Three darker frames and the rest at 0 EV.
std::vector<float> bracketOf(int frames) {
  std::vector<float> evs = {-4, -2, -2};
  evs.resize(frames, 0.0f);
  return evs;
}

// The laps of the pipeline's stop watches, in the order in which each first came, with the times
// of repeated laps summed.
struct Lap {
  std::string watch;
  std::string name;
  double ms = 0;
};
using Laps = std::vector<Lap>;

std::mutex lapMutex;
Laps* collecting = nullptr;

void collectLap(const char* watch, const char* lap, double ms) {
  const std::lock_guard lock(lapMutex);
  if (!collecting) return;
  const auto same = [&](const Lap& l) { return l.watch == watch && l.name == lap; };
  if (const auto found = std::ranges::find_if(*collecting, same); found != collecting->end()) {
    found->ms += ms;
  } else {
    collecting->push_back({watch, lap, ms});
  }
}

// Watch labels end in " -|", one bar more for each level of nesting: the bars become indentation.
std::string shownWatch(const std::string& label) {
  const size_t marks = label.find(" -|");
  if (marks == std::string::npos) return "  " + label;
  const size_t bars = label.size() - marks - 2;
  return std::string(2 * bars, ' ') + label.substr(0, marks);
}

// One table of two runs' laps, those of the first run giving the rows.
void printStages(const Laps& plain, const Laps& face) {
  std::printf("\n%-34s %-44s %9s %9s\n", "stop watch", "stage", "no face", "face");
  std::string last;
  for (const Lap& lap : plain) {
    const auto same = [&](const Lap& l) { return l.watch == lap.watch && l.name == lap.name; };
    const auto other = std::ranges::find_if(face, same);
    const std::string watch = lap.watch == last ? "" : shownWatch(lap.watch);
    last = lap.watch;
    std::printf("%-34s %-44s %9.1f", watch.c_str(), lap.name.c_str(), lap.ms);
    if (other != face.end()) {
      std::printf(" %9.1f\n", other->ms);
    } else {
      std::printf(" %9s\n", "-");
    }
  }
  for (const Lap& lap : face) {
    const auto same = [&](const Lap& l) { return l.watch == lap.watch && l.name == lap.name; };
    if (std::ranges::find_if(plain, same) != plain.end()) continue;
    std::printf("%-34s %-44s %9s %9.1f\n", shownWatch(lap.watch).c_str(), lap.name.c_str(), "-",
                lap.ms);
  }
  std::printf(
      "(ms; the watches of the burst worker and the RAW denoiser run beside the main one)\n");
}

// A hand-held bracketed burst of the synthetic night scene on one instance of the library, ready to
// be developed again and again.
class Burst {
 public:
  Burst(cv::Size size, const std::vector<float>& evs)
      : size_(size), scene_(size), library_(size), output_(size) {
    const auto reference = std::ranges::find(evs, 0.0f) - evs.begin();
    originals_ = shootBurst(scene_, camera_,
                            {.evs = evs, .reference = static_cast<int>(reference), .shake = 8});
    frames_ = originals_;
    for (test::Frame& f : frames_) f.raw = f.raw.clone();
    for (const test::Frame& f : originals_) raws_.push_back(rawInfoOf(camera_, f.shot.ev));
  }

  // Starts the instance's pipeline; the frames and the output are the caller's, in memory already.
  bool start() const {
    return library_.initResult == 0 && QEN_ZEPHYL_PreProcess(library_.handle) == 0;
  }

  // Puts the original frames back and hands them to the instance: a capture develops in place.
  void restore() {
    const int count = static_cast<int>(frames_.size());
    for (int i = 0; i < count; ++i) {
      originals_[i].raw.copyTo(frames_[i].raw);
      const InputInfo input = inputInfoOf(frames_[i], i, count);
      QEN_ZEPHYL_AddOneInputInfo(library_.handle, &raws_[i], &input);
    }
  }

  // One capture with no face or with one on the houses, a quarter of the frame high.
  int64_t develop(bool face) {
    const int side = size_.height / 4;
    OvraRect rect = {0, side / 2, side, side / 2 + side};
    const SrcFaceInfo faces = {1, &rect, 1};
    const CameraInfo colour = {nullptr};
    int32_t outRect[4];
    return QEN_ZEPHYL_Process(library_.handle, face ? &faces : nullptr, &colour, output_.record(),
                              nullptr, 0, outRect, nullptr, nullptr, 0, 0, -1);
  }

  // The best time of a few captures after one that warms the caches, and the stages of the best.
  double time(bool face, benchmark::State& state, Laps* stages = nullptr) {
    restore();
    if (develop(face) != 0) state.SkipWithError("QEN_ZEPHYL_Process failed");
    double best = INFINITY;
    for (int run = 0; run < kTimedRuns; ++run) {
      Laps laps;
      restore();
      {
        const std::lock_guard lock(lapMutex);
        collecting = &laps;
      }
      const double seconds = bestSeconds([&] { develop(face); }, 1);
      {
        const std::lock_guard lock(lapMutex);
        collecting = nullptr;
      }
      if (seconds < best) {
        best = seconds;
        if (stages) *stages = std::move(laps);
      }
    }
    return best;
  }

  // The highest resident memory during one more capture, in MB.
  double highWater(bool face) {
    restore();
    return highWaterMegabytes([&] { develop(face); });
  }

  std::vector<cv::Mat> mosaics() const {
    std::vector<cv::Mat> raws;
    for (const test::Frame& f : originals_) raws.push_back(f.raw);
    return raws;
  }

  std::vector<float> evs() const {
    std::vector<float> evs;
    for (const test::Frame& f : originals_) evs.push_back(f.shot.ev);
    return evs;
  }

  const test::Camera& camera() const { return camera_; }

  // FNV-1a over the output's samples: an optimisation must leave it as it was.
  uint64_t outputHash() const {
    uint64_t hash = 14695981039346656037u;
    for (const cv::Mat& plane : {output_.luma, output_.chroma}) {
      for (int y = 0; y < plane.rows; ++y) {
        const uint8_t* row = plane.ptr(y);
        for (size_t i = 0; i < plane.cols * plane.elemSize(); ++i) {
          hash = (hash ^ row[i]) * 1099511628211u;
        }
      }
    }
    return hash;
  }

 private:
  const cv::Size size_;
  const test::Camera camera_{.vignetting = 0.8f, .gain = 16};
  const test::Scene scene_;
  std::vector<test::Frame> originals_;
  std::vector<test::Frame> frames_;
  std::vector<RawInfo> raws_;
  test::Library library_;
  test::OutputImage output_;
};

// The library's lines at the ERROR priority are no part of the table.
void quietLog() { setenv("ZEPHYL_LOG_PRIORITY", "7", 1); }

// A bracketed night capture: 4000 x 3000 at 10 bits, EVs -4, -2, -2 and five of 0, the night camera
// with brackets, lux index 400; without and with a face, each after one capture that warms the
// kernel cache. The yardstick develops the same burst with OpenCV alone.
//
// Memory: before the instance is made, the process holds the caller's frames and output, and the
// OpenCL driver has built and run a small program of its own, so that its compiler and its worker
// threads with their scratch are resident. The peak is the high-water mark of a warm capture above
// that, less what the driver's files mapped since then (its compiled kernels) hold resident.
void wholeCapture(benchmark::State& state) {
  quietLog();
  observeLaps(collectLap);
  Burst burst(kSize, kEvs);
  const double callerAlone = residentMegabytes();
  if (!warmOpenClDriver()) return state.SkipWithError("no OpenCL driver");
  const double driverFilesBefore = mappedFileMegabytes(kDriverFiles);
  const double callerOnly = residentMegabytes();
  if (!burst.start()) return state.SkipWithError("no pipeline");

  Laps plainStages, faceStages;
  const double plain = burst.time(false, state, &plainStages);
  const uint64_t plainHash = burst.outputHash();
  const double face = burst.time(true, state, &faceStages);
  const uint64_t faceHash = burst.outputHash();
  observeLaps(nullptr);
  const double peakPlain = burst.highWater(false);
  const double peakFace = burst.highWater(true);
  const double driver = mappedFileMegabytes(kDriverFiles) - driverFilesBefore;
  const double resting = residentMegabytes() - callerOnly - driver;

  const test::Camera& camera = burst.camera();
  const std::vector<cv::Mat> mosaics = burst.mosaics();
  const std::vector<float> evs = burst.evs();
  double yardstickPeak = 0;
  const double yardstick = bestSeconds(
      [&] {
        yardstickPeak = peakMegabytes(
            [&] { developBurst(mosaics, evs, cv::COLOR_BayerBG2BGR_EA, camera.whiteLevel()); });
      },
      1);

  printStages(plainStages, faceStages);
  std::printf(
      "capture %.0f ms, with a face %.0f ms (target +5 %%); yardstick %.0f ms (ratio %.3f, target "
      "0.14)\n"
      "peak beyond the caller's buffers and the OpenCL driver: %.0f MB, with a face %.0f MB "
      "(target 700); instance at rest %.0f MB; the OpenCL driver's own %.0f MB and its compiled\n"
      "kernels' %.0f MB left out; yardstick's peak %.0f MB\n"
      "output hash %016llx, with a face %016llx\n\n",
      plain * 1e3, face * 1e3, yardstick * 1e3, plain / yardstick, peakPlain - callerOnly - driver,
      peakFace - callerOnly - driver, resting, callerOnly - callerAlone, driver, yardstickPeak,
      static_cast<unsigned long long>(plainHash), static_cast<unsigned long long>(faceHash));
  state.counters["face_ratio"] = face / plain;
  state.counters["peak_MB"] = std::max(peakPlain, peakFace) - callerOnly - driver;
  state.counters["face_ms"] = face * 1e3;
  reportRatio(state, plain, yardstick);
}
ZEPHYL_BENCHMARK(wholeCapture);

// What is resident at the peak of a warm capture without a face, by what made it: the library's
// large blocks by the calls that made them; the rest (small blocks, the driver's threads, stacks)
// is what remains of the resident size. The same burst and measure as wholeCapture, without the
// timed runs and the yardstick; the watching itself slows the capture a little.
void peakHolders(benchmark::State& state) {
  quietLog();
  Burst burst(kSize, kEvs);
  if (!warmOpenClDriver()) return state.SkipWithError("no OpenCL driver");
  const double driverFilesBefore = mappedFileMegabytes(kDriverFiles);
  const double callerOnly = residentMegabytes();
  watchBlocks();
  if (!burst.start()) return state.SkipWithError("no pipeline");
  burst.restore();
  if (burst.develop(false) != 0) return state.SkipWithError("QEN_ZEPHYL_Process failed");
  burst.restore();
  malloc_trim(0);
  const PeakHolders peak = holdersAtPeak([&] { burst.develop(false); });
  stopWatchingBlocks();
  const double driver = mappedFileMegabytes(kDriverFiles) - driverFilesBefore;
  const double beyond = peak.residentMegabytes - callerOnly - driver;

  std::printf("\n%8s %6s  %s\n", "MB", "blocks", "made by");
  double listed = 0;
  for (const Holder& holder : peak.holders) {
    listed += holder.megabytes;
    if (holder.megabytes < 1.0) continue;
    std::printf("%8.1f %6d  %s\n", holder.megabytes, holder.blocks, holder.madeBy.c_str());
  }
  std::printf(
      "%8.1f         the library's large blocks\n%8.1f         everything else\n"
      "%8.1f         peak beyond the caller's buffers and the OpenCL driver (output hash "
      "%016llx)\n\n",
      listed, beyond - listed, beyond, static_cast<unsigned long long>(burst.outputHash()));
  state.counters["peak_MB"] = beyond;
  reportRatio(state, 1, 1);
}
ZEPHYL_BENCHMARK(peakHolders);

// The output's hashes of a smaller capture, 1024 x 768, without and with a face: a change that is
// meant to be exact must leave them as they were, as it must the 12-megapixel ones.
void smallCaptureHashes(benchmark::State& state) {
  quietLog();
  Burst burst({1024, 768}, kEvs);
  if (!burst.start()) return state.SkipWithError("no pipeline");
  uint64_t hashes[2] = {};
  for (const bool face : {false, true}) {
    burst.restore();
    if (burst.develop(face) != 0) return state.SkipWithError("QEN_ZEPHYL_Process failed");
    hashes[face ? 1 : 0] = burst.outputHash();
  }
  std::printf("\n1024 x 768: output hash %016llx, with a face %016llx\n\n",
              static_cast<unsigned long long>(hashes[0]),
              static_cast<unsigned long long>(hashes[1]));
  reportRatio(state, 1, 1);
}
ZEPHYL_BENCHMARK(smallCaptureHashes);

// Time per pixel from 3 to 27 megapixels and per frame from 6 to 20; the two larger sensor sizes
// must develop at all. A ratio at or below 1 grows no faster than the pixels or the frames.
void captureScaling(benchmark::State& state) {
  quietLog();
  const auto timeOf = [&](cv::Size size, int frames) {
    Burst burst(size, bracketOf(frames));
    if (!burst.start()) {
      state.SkipWithError("no pipeline");
      return 0.0;
    }
    const double seconds = burst.time(false, state);
    std::printf("%5d x %-5d %2d frames  %7.0f ms  %6.1f ms per megapixel and frame\n", size.width,
                size.height, frames, seconds * 1e3, seconds * 1e3 / (size.area() * 1e-6 * frames));
    return seconds;
  };
  std::printf("\n");
  const double small = timeOf({2000, 1500}, 8);
  const double large = timeOf({6000, 4500}, 8);
  const double few = timeOf(kSize, 6);
  const double many = timeOf(kSize, 20);
  timeOf({4080, 3060}, 8);
  timeOf({4624, 3468}, 8);
  state.counters["pixels_27_over_3"] = large / small / 9;
  state.counters["frames_20_over_6"] = many / few / (20.0 / 6);
  reportRatio(state, large, small);
}
ZEPHYL_BENCHMARK(captureScaling);

}  // namespace
}  // namespace zephyl::bench

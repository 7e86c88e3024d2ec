// The night photograph judged on real photographs. Each validation photograph is taken again as a
// hand-held bracketed burst at a few gains, from a dim room to a night street, and developed
// through the exports both ways: its reference frame alone through QEN_ZEPHYL_CorrectImage, the
// burst through QEN_ZEPHYL_Process, each also from the same frames without noise. Per photograph
// and as a mean over them it prints
//   - the noise gain: the burst's PSNR against its noiseless development less the single frame's,
//   - the detail: the correlation of band-passed log luma with the noiseless single frame, for
//     the burst and for the single frame,
//   - the flat-area noise: the burst's spread of the luma's error over flat areas, as a share of
//     the single frame's,
//   - the capture's time,
// and writes those figures (figures.tsv) and strips of crops at twice the size (one frame, the
// burst, the noiseless single frame) to the folder ZEPHYL_PICTURE_DIR (build/picture by default).
// Everything follows from fixed seeds: every run gives the same figures but the times.
//
// ZEPHYL_PICTURE_SET=training measures the training photographs instead. ZEPHYL_PICTURE_EXPORT=DIR
// writes the training photographs' linear light there, as NAME.npy (float32, height x width x R, G,
// B, 1 at the photograph's white), for the networks' training, and measures nothing.
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picture/burst_simulation.h"
#include "picture/measures.h"
#include "picture/photographs.h"
#include "support/library.h"
#include "support/measure.h"
#include "support/pictures.h"

namespace zephyl::bench {
namespace {

const cv::Size kCrop(240, 180);     // of each picture in a strip, shown at twice the size
constexpr int kStripExposure = 1;   // the evening's gain
constexpr uint64_t kSeedBase = 17;  // of every burst, with the photograph's name and the exposure

// One instance for single frames, another, started once, for bursts; both of the photograph's
// size. Frames are copied first, as a capture develops in place.
class Developer {
 public:
  explicit Developer(cv::Size size)
      : size_(size),
        single_(size),
        bursts_(size),
        started_(bursts_.initResult == 0 && QEN_ZEPHYL_PreProcess(bursts_.handle) == 0) {}

  bool ready() const { return single_.initResult == 0 && started_; }

  cv::Mat correct(const test::Frame& frame, const RawInfo& raw) const {
    test::OutputImage output(size_);
    if (single_.correct(frame, raw, output) != 0) return {};
    return output.bgr();
  }

  // The burst on the given base frame; `covered` receives the part that every frame covers.
  cv::Mat process(const std::vector<test::Frame>& burst, const std::vector<RawInfo>& raws,
                  double& seconds, cv::Rect& covered) const {
    std::vector<test::Frame> frames = burst;
    const int count = static_cast<int>(frames.size());
    for (int i = 0; i < count; ++i) {
      frames[i].raw = burst[i].raw.clone();
      const InputInfo input = test::inputInfoOf(frames[i], i, count);
      if (QEN_ZEPHYL_AddOneInputInfo(bursts_.handle, &raws[i], &input) != 0) return {};
    }
    test::OutputImage output(size_);
    const CameraInfo colour = {nullptr};
    int32_t rect[4];
    const auto start = std::chrono::steady_clock::now();
    const int64_t result = QEN_ZEPHYL_Process(bursts_.handle, nullptr, &colour, output.record(),
                                              nullptr, 0, rect, nullptr, nullptr, 0, 0, kReference);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    covered = cv::Rect(cv::Point(rect[0], rect[1]), cv::Point(rect[2], rect[3]));
    return result == 0 ? output.bgr() : cv::Mat();
  }

 private:
  cv::Size size_;
  test::Library single_;
  test::Library bursts_;
  bool started_;
};

struct Figures {
  double gain = 0;          // dB
  double burstDetail = 0;   // correlation
  double singleDetail = 0;  // correlation
  double flatNoise = 0;     // the burst's share of the single frame's
  double seconds = 0;

  void add(const Figures& f, double weight) {
    gain += weight * f.gain;
    burstDetail += weight * f.burstDetail;
    singleDetail += weight * f.singleDetail;
    flatNoise += weight * f.flatNoise;
    seconds += weight * f.seconds;
  }
};

struct Developed {
  cv::Mat single, burst, truth;  // the noisy frame, the noisy burst, the noiseless frame
  Figures figures;
};

uint64_t seedOf(const std::string& name, size_t exposure) {
  uint64_t hash = 14695981039346656037u;
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211u;
  return kSeedBase + (hash % 1000003) * 8 + exposure;
}

// Both ways, with and without noise; the figures on the part of the picture that every frame
// of the burst covers.
bool develop(const Developer& developer, const cv::Mat& linear, size_t exposure,
             const std::string& name, Developed& out) {
  const SimulatedBurst burst = simulateBurst(linear, kExposures[exposure], seedOf(name, exposure));
  std::vector<RawInfo> raws;
  for (const test::Frame& f : burst.noisy) raws.push_back(test::rawInfoOf(burst.camera, f.shot.ev));
  const cv::Mat single = developer.correct(burst.noisy[kReference], raws[kReference]);
  const cv::Mat truth = developer.correct(burst.clean[kReference], raws[kReference]);
  double cleanSeconds = 0;
  cv::Rect covered, cleanCovered;
  const cv::Mat noisyBurst = developer.process(burst.noisy, raws, out.figures.seconds, covered);
  const cv::Mat cleanBurst = developer.process(burst.clean, raws, cleanSeconds, cleanCovered);
  if (single.empty() || truth.empty() || noisyBurst.empty() || cleanBurst.empty()) return false;
  const cv::Rect area = covered & cleanCovered & cv::Rect({}, single.size());
  if (area.width < single.cols / 2 || area.height < single.rows / 2) return false;
  out.single = single(area);
  out.truth = truth(area);
  out.burst = noisyBurst(area);
  const cv::Mat clean = cleanBurst(area);

  Figures& f = out.figures;
  f.gain = outputPsnr(out.burst, clean) - outputPsnr(out.single, out.truth);
  f.burstDetail = detailCorrelation(out.burst, out.truth);
  f.singleDetail = detailCorrelation(out.single, out.truth);
  const cv::Mat flat = flatAreas(out.truth);
  f.flatNoise = flatNoise(out.burst, clean, flat) / flatNoise(out.single, out.truth, flat);
  return true;
}

// One frame, the burst and the truth, cut where the truth holds most detail, at twice the size.
cv::Mat stripOf(const Developed& d) {
  const cv::Size crop(std::min(kCrop.width, d.truth.cols), std::min(kCrop.height, d.truth.rows));
  const cv::Rect area = mostDetailed(d.truth, crop);
  std::vector<cv::Mat> parts;
  for (const cv::Mat* picture : {&d.single, &d.burst, &d.truth}) {
    cv::Mat enlarged;
    cv::resize((*picture)(area), enlarged, {}, 2, 2, cv::INTER_NEAREST);
    if (enlarged.size() != kCrop * 2) {
      cv::copyMakeBorder(enlarged, enlarged, 0, 2 * kCrop.height - enlarged.rows, 0,
                         2 * kCrop.width - enlarged.cols, cv::BORDER_CONSTANT);
    }
    parts.push_back(enlarged);
  }
  cv::Mat strip;
  cv::hconcat(parts, strip);
  return strip;
}

std::string environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : otherwise;
}

// NumPy's format 1.0: a header that names the type and the shape, then the samples.
bool writeNpy(const std::filesystem::path& path, const cv::Mat& rgb) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" +
                       std::to_string(rgb.rows) + ", " + std::to_string(rgb.cols) + ", 3), }";
  header.append(63 - (10 + header.size()) % 64, ' ');
  header += '\n';
  std::ofstream file(path, std::ios::binary);
  const auto length = static_cast<uint16_t>(header.size());
  file << "\x93NUMPY" << '\x01' << '\x00';
  file.put(static_cast<char>(length & 0xFF));
  file.put(static_cast<char>(length >> 8));
  file << header;
  const cv::Mat packed = rgb.isContinuous() ? rgb : rgb.clone();
  file.write(reinterpret_cast<const char*>(packed.data),
             static_cast<std::streamsize>(packed.total() * packed.elemSize()));
  return static_cast<bool>(file);
}

// The photographs of that role, or none after saying why.
std::vector<Photograph> photographsOrSkip(Role role, benchmark::State& state) {
  try {
    return photographs(role);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s (the wallpapers come with plasma-workspace-wallpapers)\n",
                 error.what());
    state.SkipWithError("the photographs cannot be read");
    return {};
  }
}

void exportTraining(benchmark::State& state, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<Photograph> photos = photographsOrSkip(Role::kTraining, state);
  if (photos.empty()) return;
  for (const Photograph& photo : photos) {
    cv::Mat rgb;
    cv::cvtColor(linearBgr(photo.rgb), rgb, cv::COLOR_BGR2RGB);
    if (!writeNpy(folder / (photo.name + ".npy"), rgb)) {
      return state.SkipWithError("cannot write the training photographs");
    }
    std::printf("%s\n", (folder / (photo.name + ".npy")).c_str());
  }
  reportRatio(state, 1, 1);
}

void printRow(std::FILE* out, const std::string& name, const std::string& exposure,
              const Figures& f) {
  std::fprintf(out, "%-14s %-13s %8.2f %8.4f %8.4f %8.3f %8.2f\n", name.c_str(), exposure.c_str(),
               f.gain, f.burstDetail, f.singleDetail, f.flatNoise, f.seconds);
}

void photographsAtNight(benchmark::State& state) {
  setenv("ZEPHYL_LOG_PRIORITY", "7", 1);
  const std::string exportFolder = environment("ZEPHYL_PICTURE_EXPORT", "");
  if (!exportFolder.empty()) return exportTraining(state, exportFolder);
  const bool training = environment("ZEPHYL_PICTURE_SET", "validation") == "training";
  const std::filesystem::path folder = environment("ZEPHYL_PICTURE_DIR", "build/picture");
  std::filesystem::create_directories(folder);
  // A run that fails leaves no figures behind that could pass for its own.
  std::filesystem::remove(folder / "figures.tsv");

  const std::vector<Photograph> photos =
      photographsOrSkip(training ? Role::kTraining : Role::kValidation, state);
  if (photos.empty()) return;
  std::map<std::pair<int, int>, std::unique_ptr<Developer>> developers;
  std::vector<std::pair<std::string, Figures>> rows;  // per photograph and exposure, then its mean
  std::vector<Figures> byExposure(kExposures.size());
  Figures overall;
  std::vector<cv::Mat> strips;
  for (const Photograph& photo : photos) {
    auto& developer = developers[{photo.rgb.cols, photo.rgb.rows}];
    const cv::Mat linear = linearBgr(photo.rgb);
    if (!developer) {
      // The first capture of an instance builds its kernels; it is not timed.
      developer = std::make_unique<Developer>(photo.rgb.size());
      Developed warm;
      if (!developer->ready() || !develop(*developer, linear, 0, photo.name, warm)) {
        return state.SkipWithError("no instance of the library");
      }
    }
    Figures mean;
    for (size_t e = 0; e < kExposures.size(); ++e) {
      Developed developed;
      if (!develop(*developer, linear, e, photo.name, developed)) {
        return state.SkipWithError("a development failed");
      }
      rows.emplace_back(kExposures[e].name, developed.figures);
      mean.add(developed.figures, 1.0 / kExposures.size());
      byExposure[e].add(developed.figures, 1.0 / photos.size());
      if (static_cast<int>(e) == kStripExposure) {
        strips.push_back(stripOf(developed));
        test::writePng((folder / (photo.name + ".png")).string(), strips.back(), kOutputWhite);
      }
    }
    rows.emplace_back("mean", mean);
    overall.add(mean, 1.0 / photos.size());
  }
  cv::Mat all;
  cv::vconcat(strips, all);
  test::writePng((folder / "strip.png").string(), all, kOutputWhite);

  std::FILE* table = std::fopen((folder / "figures.tsv").c_str(), "w");
  std::printf("\n%s photographs, bursts of EVs -4, -2, -2 and five of 0, hand-held\n",
              training ? "training" : "validation");
  std::printf("%-14s %-13s %8s %8s %8s %8s %8s\n", "photograph", "exposure", "gain dB", "detail",
              "frame's", "flat", "capture");
  size_t row = 0;
  for (const Photograph& photo : photos) {
    for (size_t e = 0; e <= kExposures.size(); ++e, ++row) {
      printRow(stdout, e == 0 ? photo.name : "", rows[row].first, rows[row].second);
      if (table)
        printRow(table, photo.name,
                 e == kExposures.size()
                     ? "mean"
                     : "gain" + std::to_string(static_cast<int>(kExposures[e].gain)),
                 rows[row].second);
    }
  }
  for (size_t e = 0; e < kExposures.size(); ++e) {
    printRow(stdout, "all", kExposures[e].name, byExposure[e]);
  }
  printRow(stdout, "all", "mean", overall);
  if (table) {
    printRow(table, "all", "mean", overall);
    std::fclose(table);
  }
  std::printf(
      "(gain: the burst's PSNR against its noiseless development less the single frame's; "
      "detail and frame's:\n the correlation of band-passed log luma with the noiseless single "
      "frame, the burst's and the single\n frame's; flat: the burst's noise in flat areas as a "
      "share of the single frame's; capture: seconds)\nstrips and figures in %s\n\n",
      folder.c_str());
  state.counters["gain_dB"] = overall.gain;
  state.counters["detail"] = overall.burstDetail;
  while (state.KeepRunning()) state.SetIterationTime(overall.seconds);
}
ZEPHYL_BENCHMARK(photographsAtNight);

}  // namespace
}  // namespace zephyl::bench

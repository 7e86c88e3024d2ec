// Cameras open and close, and the camera service loads and unloads the library with them; none
// of its threads may stay behind, whichever of them a capture started.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/camera_records.h"
#include "support/environment.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(640, 480);  // large enough for the pools to start

int threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// A joined thread can still be listed for a moment while the kernel tears it down, the longer the
// busier the machine: wait a little for the count to come down before judging it.
int threadCountWithin(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int count = threadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = threadCount();
  }
  return count;
}

template <typename Function>
Function* find(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<Function*>(symbol);
}

// The exports as a caller that loads the library at run time finds them.
struct Exports {
  explicit Exports(void* library)
      : init(find<decltype(QEN_ZEPHYL_Init)>(library, "QEN_ZEPHYL_Init")),
        preProcess(find<decltype(QEN_ZEPHYL_PreProcess)>(library, "QEN_ZEPHYL_PreProcess")),
        addOneInputInfo(
            find<decltype(QEN_ZEPHYL_AddOneInputInfo)>(library, "QEN_ZEPHYL_AddOneInputInfo")),
        process(find<decltype(QEN_ZEPHYL_Process)>(library, "QEN_ZEPHYL_Process")),
        correctImage(find<decltype(QEN_ZEPHYL_CorrectImage)>(library, "QEN_ZEPHYL_CorrectImage")),
        postProcess(find<decltype(QEN_ZEPHYL_PostProcess)>(library, "QEN_ZEPHYL_PostProcess")),
        uninit(find<decltype(QEN_ZEPHYL_Uninit)>(library, "QEN_ZEPHYL_Uninit")) {}

  decltype(QEN_ZEPHYL_Init)* init;
  decltype(QEN_ZEPHYL_PreProcess)* preProcess;
  decltype(QEN_ZEPHYL_AddOneInputInfo)* addOneInputInfo;
  decltype(QEN_ZEPHYL_Process)* process;
  decltype(QEN_ZEPHYL_CorrectImage)* correctImage;
  decltype(QEN_ZEPHYL_PostProcess)* postProcess;
  decltype(QEN_ZEPHYL_Uninit)* uninit;
};

struct Shots {
  Camera camera;
  Frame frame;                // developed alone
  std::vector<Frame> burst;   // developed whole, with a face, where there is an OpenCL device
  std::vector<RawInfo> raws;  // of the burst's frames
};

// One frame, and then a whole burst, whose capture sets every pool to work: the tile fusion's,
// the GPU fusion's, the denoisers' and the face mask's.
void develop(const Exports& zephyl, void* handle, const Shots& shots) {
  Frame frame = shots.frame;
  frame.raw = frame.raw.clone();  // the library works in the caller's plane
  const InputInfo input = inputInfoOf(frame);
  OutputImage single(kSize);
  const RawInfo raw = rawInfoOf(shots.camera);
  const CameraInfo camera = {};
  EXPECT_EQ(zephyl.correctImage(handle, &raw, &camera, &input, single.record()), 0);
  if (shots.burst.empty()) return;

  const int count = static_cast<int>(shots.burst.size());
  std::vector<Frame> copies = shots.burst;
  for (int i = 0; i < count; ++i) {
    copies[i].raw = copies[i].raw.clone();
    const InputInfo frameInput = inputInfoOf(copies[i], i, count);
    EXPECT_EQ(zephyl.addOneInputInfo(handle, &shots.raws[i], &frameInput), 0);
  }
  OutputImage output(kSize);
  OvraRect face = {200, 160, 280, 240};
  const SrcFaceInfo faces = {1, &face, 1};
  int32_t rect[4];
  EXPECT_EQ(zephyl.process(handle, &faces, &camera, output.record(), nullptr, 0, rect, nullptr,
                           nullptr, 0, 0, -1),
            0);
}

// Loads the library, develops a frame and a burst, and unloads it again. Returns the number of
// threads while it was loaded.
int useOnce(const Shots& shots) {
  void* library = dlopen(ZEPHYL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << dlerror();
    return 0;
  }
  const Exports zephyl(library);
  void* handle = nullptr;
  EXPECT_EQ(zephyl.init(&handle, QEN_ZEPHYL_CAMERA_MODE_NIGHT, QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                        kSize.width, kSize.height, 0),
            0);
  if (hasOpenCl()) {
    EXPECT_EQ(zephyl.preProcess(handle), 0);
  }
  develop(zephyl, handle, shots);
  zephyl.postProcess(handle);
  EXPECT_EQ(zephyl.uninit(&handle), 0);
  const int loaded = threadCount();
  EXPECT_EQ(dlclose(library), 0);
  // Really gone, so that its static objects have been destroyed.
  EXPECT_EQ(dlopen(ZEPHYL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  return loaded;
}

TEST(Unload, LeavesNoThreadOfOursBehind) {
  Shots shots;
  const Scene scene(kSize);
  shots.frame = shoot(scene, shots.camera);
  if (hasOpenCl()) {
    shots.burst = shootBurst(scene, shots.camera, {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .shake = 3});
    for (const Frame& f : shots.burst) shots.raws.push_back(rawInfoOf(shots.camera, f.shot.ev));
  }
  // The first cycle may leave the threads of the OpenCL driver and of OpenCV, which stay loaded.
  useOnce(shots);
  const int settled = threadCount();
  for (int cycle = 0; cycle < 4; ++cycle) {
    EXPECT_GT(useOnce(shots), settled);  // the pools did run
    EXPECT_LE(threadCountWithin(settled), settled) << "after cycle " << cycle + 2;
  }
}

}  // namespace
}  // namespace zephyl::test

// Cameras open and close, and the camera service loads and unloads the library with them; none
// of its threads may stay behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

// Loads the library, develops one frame, which sets its pools to work, and unloads it again.
// Returns the number of threads while it was loaded.
int useOnce(Frame frame, const RawInfo& raw) {
  frame.raw = frame.raw.clone();  // the library works in the caller's plane
  void* library = dlopen(ZEPHYL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    ADD_FAILURE() << dlerror();
    return 0;
  }
  void* handle = nullptr;
  EXPECT_EQ(find<decltype(QEN_ZEPHYL_Init)>(library, "QEN_ZEPHYL_Init")(
                &handle, QEN_ZEPHYL_CAMERA_MODE_NIGHT, QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                kSize.width, kSize.height, 0),
            0);
  if (hasOpenCl()) {
    EXPECT_EQ(find<decltype(QEN_ZEPHYL_PreProcess)>(library, "QEN_ZEPHYL_PreProcess")(handle), 0);
  }
  const InputInfo input = inputInfoOf(frame);
  OutputImage output(kSize);
  const CameraInfo camera = {};
  EXPECT_EQ(find<decltype(QEN_ZEPHYL_CorrectImage)>(library, "QEN_ZEPHYL_CorrectImage")(
                handle, &raw, &camera, &input, output.record()),
            0);
  find<decltype(QEN_ZEPHYL_PostProcess)>(library, "QEN_ZEPHYL_PostProcess")(handle);
  EXPECT_EQ(find<decltype(QEN_ZEPHYL_Uninit)>(library, "QEN_ZEPHYL_Uninit")(&handle), 0);
  const int loaded = threadCount();
  EXPECT_EQ(dlclose(library), 0);
  // Really gone, so that its static objects have been destroyed.
  EXPECT_EQ(dlopen(ZEPHYL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  return loaded;
}

TEST(Unload, LeavesNoThreadOfOursBehind) {
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  const RawInfo raw = rawInfoOf(camera);
  // The first cycle may leave the threads of the OpenCL driver and of OpenCV, which stay loaded.
  useOnce(frame, raw);
  const int settled = threadCount();
  for (int cycle = 0; cycle < 4; ++cycle) {
    EXPECT_GT(useOnce(frame, raw), settled);  // the pools did run
    EXPECT_LE(threadCountWithin(settled), settled) << "after cycle " << cycle + 2;
  }
}

}  // namespace
}  // namespace zephyl::test

// A careless caller that calls back into the library while a capture runs: from the callback, on
// the callback's thread and on a thread of its own. Every call on the capturing instance, and every
// start of another capture, is refused and changes nothing; the capture itself and a single frame
// on another instance go on as if nothing had been asked. The thread checker runs this one too.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(64, 64);
const Camera kCamera{.gain = 4};

// A burst of six frames at three EVs, added afresh for every capture.
class Burst {
 public:
  Burst() : frames_(shootBurst(Scene(kSize), kCamera, {.evs = {-4, -2, 0, 0, 0, 0}, .shake = 2})) {
    for (const Frame& f : frames_) raws_.push_back(rawInfoOf(kCamera, f.shot.ev));
  }

  // Copies, since the library works in the frames.
  void add(void* handle, std::vector<Frame>& kept) const {
    const int count = static_cast<int>(frames_.size());
    for (int i = 0; i < count; ++i) {
      kept.push_back({frames_[i].raw.clone(), frames_[i].format, frames_[i].shot});
      const InputInfo input = inputInfoOf(kept.back(), i, count);
      EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(handle, &raws_[i], &input), QEN_ZEPHYL_OK);
    }
  }

  int64_t process(void* handle, OutputImage& output, ProcessCallback callback = nullptr,
                  void* userData = nullptr) const {
    const CameraInfo camera = {nullptr};
    int32_t rect[4];
    return QEN_ZEPHYL_Process(handle, nullptr, &camera, output.record(), nullptr, 0, rect, callback,
                              userData, 0, 0, -1);
  }

  const std::vector<Frame>& frames() const { return frames_; }
  const RawInfo& raw(int i) const { return raws_[i]; }

 private:
  std::vector<Frame> frames_;
  std::vector<RawInfo> raws_;
};

class Reentry : public testing::Test {
 protected:
  // Begins as the header asks: the library may point its third field elsewhere.
  struct UserData {
    ProcessUserData header = {};
    Reentry* self = nullptr;
  };

  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(capturing_.handle), QEN_ZEPHYL_OK);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(waiting_.handle), QEN_ZEPHYL_OK);
    burst_.add(waiting_.handle, waitingFrames_);  // ready for a capture of its own
    ASSERT_EQ(correctElsewhere(clean_), QEN_ZEPHYL_OK);
  }

  int64_t capture(OutputImage& output, ProcessCallback callback = nullptr) {
    std::vector<Frame> kept;
    burst_.add(capturing_.handle, kept);
    UserData user{.self = this};
    return burst_.process(capturing_.handle, output, callback, &user);
  }

  int64_t correctElsewhere(OutputImage& output) const {
    return other_.correct(burst_.frames().back(), burst_.raw(5), output);
  }

  // What the callback tries on the capturing instance, and what each call returned.
  void tryEverything() {
    void* handle = capturing_.handle;
    std::vector<Frame> kept;
    kept.push_back({burst_.frames()[3].raw.clone(), burst_.frames()[3].format, {}});
    kept.back().raw.setTo(0);
    const InputInfo black = inputInfoOf(kept.back(), 3, 6);
    OutputImage output(kSize);
    const std::pair<const char*, std::function<int64_t()>> calls[] = {
        {"Process", [&] { return burst_.process(handle, output); }},
        {"Process of another instance", [&] { return burst_.process(waiting_.handle, output); }},
        {"AddOneInputInfo",
         [&] { return QEN_ZEPHYL_AddOneInputInfo(handle, &burst_.raw(3), &black); }},
        {"SetInputMode", [&] { return QEN_ZEPHYL_SetInputMode(handle, 1); }},
        {"CorrectImage",
         [&] { return capturing_.correct(burst_.frames()[0], burst_.raw(0), output); }},
        {"PreProcess", [&] { return QEN_ZEPHYL_PreProcess(handle); }},
        {"PreProcess of another instance", [&] { return QEN_ZEPHYL_PreProcess(waiting_.handle); }},
        {"PostProcess", [&] { return QEN_ZEPHYL_PostProcess(handle); }},
        {"Uninit",
         [&] {
           void* copy = handle;
           const int64_t result = QEN_ZEPHYL_Uninit(&copy);
           EXPECT_EQ(copy, handle) << "the caller's handle was cleared";
           return result;
         }},
    };
    for (const auto& [name, call] : calls) {
      EXPECT_EQ(call(), QEN_ZEPHYL_ERR_STATE) << name << ", call " << calls_;
    }
    EXPECT_TRUE(output.isUntouched());
  }

  static long reenter(long, long, void* user) {
    Reentry& self = *static_cast<UserData*>(user)->self;
    // The callback may come from several threads at once; the calls themselves go one by one.
    const std::lock_guard lock(self.mutex_);
    ++self.calls_;
    self.tryEverything();
    std::thread elsewhere([&self] { self.tryEverything(); });
    elsewhere.join();
    OutputImage single(kSize);
    EXPECT_EQ(self.correctElsewhere(single), QEN_ZEPHYL_OK);
    EXPECT_TRUE(single == self.clean_) << "a single frame on another instance";
    return 0;
  }

  const Burst burst_;
  Library capturing_{kSize};
  Library waiting_{kSize};
  Library other_{kSize};
  std::vector<Frame> waitingFrames_;
  OutputImage clean_{kSize};
  std::mutex mutex_;
  int calls_ = 0;
};

TEST_F(Reentry, CallsDuringACaptureAreRefusedAndChangeNothing) {
  OutputImage expected(kSize);
  ASSERT_EQ(capture(expected), QEN_ZEPHYL_OK);

  OutputImage output(kSize);
  EXPECT_EQ(capture(output, reenter), QEN_ZEPHYL_OK);
  EXPECT_GT(calls_, 1);
  EXPECT_TRUE(output == expected);

  // The instance and the other one are as they were: both capture, and give the same picture.
  OutputImage again(kSize), waited(kSize);
  EXPECT_EQ(capture(again), QEN_ZEPHYL_OK);
  EXPECT_TRUE(again == expected);
  EXPECT_EQ(burst_.process(waiting_.handle, waited), QEN_ZEPHYL_OK);
  EXPECT_FALSE(waited.isUntouched());
}

}  // namespace
}  // namespace zephyl::test

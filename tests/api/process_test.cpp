#include <gtest/gtest.h>

#include <algorithm>

#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(192, 160);
const Camera kCamera{.pattern = QBP_GRBG, .vignetting = 0.5f, .gain = 4};

// A prepared instance with a hand-held bracketed burst added, frame by frame.
struct Session {
  explicit Session(std::vector<float> evs = {-4, -2, -2, 0, 0, 0, 0, 0},
                   int32_t state = QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                   int32_t mode = QEN_ZEPHYL_CAMERA_MODE_NIGHT, const Camera& camera = kCamera)
      : library(kSize, mode, state), output(kSize) {
    EXPECT_EQ(library.initResult, 0);
    EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
    frames = shootBurst(Scene(kSize), camera, {.evs = evs, .shake = 3});
    for (const Frame& f : frames) raws.push_back(rawInfoOf(camera, f.shot.ev));
  }

  void add() {
    const int count = static_cast<int>(frames.size());
    for (int i = 0; i < count; ++i) {
      InputInfo input = inputInfoOf(frames[i], i, count);
      ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, &raws[i], &input), 0);
    }
  }

  int64_t process(ProcessCallback callback = nullptr, void* userData = nullptr,
                  int32_t refIndex = -1) {
    const CameraInfo camera = {nullptr};
    return QEN_ZEPHYL_Process(library.handle, nullptr, &camera, output.record(), nullptr, 0, rect,
                              callback, userData, 0, 0, refIndex);
  }

  Library library;
  std::vector<Frame> frames;
  std::vector<RawInfo> raws;
  OutputImage output;
  int32_t rect[4] = {-1, -1, -1, -1};
};

// Whatever would trip an assertion or read out of bounds is refused before a sample changes.
TEST(Process, RefusesUnsoundBurstsWithoutTouchingThem) {
  struct Case {
    const char* what;
    void (*spoil)(Session&);
    int64_t expected;
  };
  const Case cases[] = {
      {"a slot never filled",
       [](Session& s) {
         s.frames.pop_back();
         s.frames.push_back({});
       },
       QEN_ZEPHYL_ERR_ARGUMENT},
      {"another pattern", [](Session& s) { s.frames[5].format = OVRA_PAF_RAW10 + 3u; },
       QEN_ZEPHYL_ERR_ARGUMENT},
      {"another size",
       [](Session& s) { s.frames[2].raw = s.frames[2].raw.rowRange(0, 120).clone(); },
       QEN_ZEPHYL_ERR_ARGUMENT},
      {"a zero shutter", [](Session& s) { s.raws[3].fShutter = 0; }, QEN_ZEPHYL_ERR_ARGUMENT},
      {"a shutter that is not a number", [](Session& s) { s.raws[3].fShutter = std::nanf(""); },
       QEN_ZEPHYL_ERR_ARGUMENT},
      {"two levels in the bracketed state",
       [](Session& s) {
         for (size_t i = 0; i < 3; ++i) {
           s.frames[i].shot.ev = -2;
           s.raws[i] = rawInfoOf(kCamera, -2);
         }
       },
       QEN_ZEPHYL_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    c.spoil(session);
    const int count = static_cast<int>(session.frames.size());
    for (int i = 0; i < count; ++i) {
      if (session.frames[i].raw.empty()) continue;  // the slot stays empty
      InputInfo input = inputInfoOf(session.frames[i], i, count);
      QEN_ZEPHYL_AddOneInputInfo(session.library.handle, &session.raws[i], &input);
    }
    std::vector<cv::Mat> before;
    for (const Frame& f : session.frames) before.push_back(f.raw.clone());
    EXPECT_EQ(session.process(), c.expected);
    if (c.expected == QEN_ZEPHYL_ERR_ARGUMENT &&
        std::string(c.what) != "two levels in the bracketed state") {
      for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(cv::norm(before[i], session.frames[i].raw, cv::NORM_INF), 0) << "frame " << i;
      }
      EXPECT_TRUE(session.output.isUntouched());
    }
  }

  // At a gain of 8 the merge library takes the dark bracket of a low-light capture, and its tiles
  // do not fit frames of this size.
  Camera gained = kCamera;
  gained.gain = 8;
  Session lowLight({-4, -2, -2, 0, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_BRACKETS, 1173, gained);
  lowLight.add();
  std::vector<cv::Mat> before;
  for (const Frame& f : lowLight.frames) before.push_back(f.raw.clone());
  EXPECT_EQ(lowLight.process(), QEN_ZEPHYL_ERR_ARGUMENT);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(cv::norm(before[i], lowLight.frames[i].raw, cv::NORM_INF), 0) << "frame " << i;
  }
  EXPECT_TRUE(lowLight.output.isUntouched());

  Session tooFew({-2, 0, 0, 0, 0});
  tooFew.add();
  EXPECT_EQ(tooFew.process(), QEN_ZEPHYL_ERR_TOO_FEW_FRAMES);
  // A base index at or beyond the burst's count is refused before anything runs: no picture and
  // no rectangle.
  for (const int32_t base : {8, 9}) {
    Session session;
    session.add();
    EXPECT_EQ(session.process(nullptr, nullptr, base), QEN_ZEPHYL_ERR_ARGUMENT) << base;
    EXPECT_TRUE(session.output.isUntouched()) << base;
    EXPECT_EQ(session.rect[2], -1) << base;
  }
}

// Settings that disagree with the EVs are refused before the pipeline runs, the burst unchanged.
TEST(Process, ChecksTheExposuresAgainstTheEvs) {
  struct Case {
    const char* what;
    int frame;  // whose record changes
    float shutter, sensorGain, ispGain;
    int32_t inputMode;
    int64_t expected;
  };
  const Case cases[] = {
      {"shutter 1.4x within a level", 4, 1.4f, 1, 1, 0, QEN_ZEPHYL_ERR_SHUTTER},
      {"the same, in exposure mode", 4, 1.4f, 1, 1, 1, QEN_ZEPHYL_ERR_EXPOSURE},
      {"sensor gain 1.4x", 4, 1, 1.4f, 1, 0, QEN_ZEPHYL_ERR_SENSOR_GAIN},
      {"ISP gain 1.4x", 4, 1, 1, 1.4f, 0, QEN_ZEPHYL_ERR_ISP_GAIN},
      {"a darker frame too bright", 0, 14, 1, 1, 0, QEN_ZEPHYL_ERR_EXPOSURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    RawInfo& raw = session.raws[c.frame];
    raw.fShutter *= c.shutter;
    raw.fSensorGain *= c.sensorGain;
    raw.fIspGain *= c.ispGain;
    session.add();
    QEN_ZEPHYL_SetInputMode(session.library.handle, c.inputMode);
    EXPECT_EQ(session.process(), c.expected);
    EXPECT_TRUE(session.output.isUntouched());
    EXPECT_EQ(session.rect[2], kSize.width);
  }

  // The boundary's bounds between levels are stricter than the first stage's: the darkest frame
  // at 0.77 of the next level's exposure (1/0.77 the other way round) passes the first stage but
  // not the boundary, whichever way the burst is ordered. A darker frame must stay below three
  // quarters of a brighter one, a brighter one above 1.33 times a darker one.
  using Evs = std::vector<float>;
  const Evs darkFirst = {-4, -2, -2, 0, 0, 0, 0, 0}, brightFirst = {0, 0, 0, 0, 0, -2, -2, -4};
  const struct {
    const Evs& evs;
    int frame;
    float times;  // the darkest frame's shutter, in its own
    bool passes;
  } bounds[] = {
      {darkFirst, 0, 3.08f, false},        {brightFirst, 7, 3.08f, false},
      {darkFirst, 0, 3.0f, false},         {darkFirst, 0, 2.996f, true},  // 0.749
      {brightFirst, 7, 4 / 1.329f, false}, {brightFirst, 7, 4 / 1.331f, true},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(testing::Message() << b.frame << " " << b.times);
    Session session(b.evs);
    session.raws[b.frame].fShutter *= b.times;
    session.add();
    EXPECT_EQ(session.process(), b.passes ? 0 : QEN_ZEPHYL_ERR_EXPOSURE);
    EXPECT_EQ(session.output.isUntouched(), !b.passes);
  }

  // The frames' EVs count truncated toward zero: -0.7 is in the level of 0 and -2.9 in that of -2,
  // while 1.9 is a level of 1 above the others.
  const struct {
    std::vector<std::pair<int, float>> evs;  // frame, the EV the caller gives
    int64_t expected;
  } truncated[] = {
      {{{3, -0.7f}, {7, -0.7f}, {1, -2.9f}}, 0},
      {{{7, 1.9f}}, QEN_ZEPHYL_ERR_EXPOSURE},
  };
  for (const auto& t : truncated) {
    Session session;
    for (const auto& [frame, ev] : t.evs) session.frames[frame].shot.ev = ev;
    session.add();
    EXPECT_EQ(session.process(), t.expected) << t.evs[0].second;
  }
}

// A burst that the first stage refuses still gets a picture: its last frame alone.
TEST(Process, AFailedFirstStageWritesTheSingleFrame) {
  Session session({-2, -2, 0, 0, 0, 0});
  session.add();
  // The exposure check of the boundary passes, the level check of the first stage does not.
  EXPECT_EQ(session.process(), QEN_ZEPHYL_ERR_ARGUMENT);
  EXPECT_FALSE(session.output.isUntouched());
  EXPECT_EQ(session.rect[2], kSize.width);
  EXPECT_EQ(session.rect[3], kSize.height);
}

TEST(Process, ACancelAtTheFirstCallbackStopsTheRun) {
  Session session;
  session.add();
  const ProcessCallback cancel = [](long, long, void*) -> long { return MERR_USER_CANCEL; };
  ProcessUserData data = {};
  EXPECT_EQ(session.process(cancel, &data), MERR_USER_CANCEL);
  // The instance stays usable.
  session.add();
  EXPECT_NE(session.process(), MERR_USER_CANCEL);
}

}  // namespace
}  // namespace zephyl::test

/*
 * Exercises the log, the stop watch, the run-wide globals and the dump writer by what they leave
 * behind: captured lines, variables and files. This state belongs to the whole process, so each
 * test has to hand it on clean. The log level is raised through withLogLevel, whose scope sets it
 * back to 0, and lines are read through LogCapture. The globals keep pointers after
 * set_global_params returns, so what they point to is either static or cleared at the end of the
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imgcore/scope_exit.h"
#include "platform/system_root.h"
#include "runstate/dump.h"
#include "runstate/frame.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"
#include "support/environment.h"

namespace zephyl {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// The result must be kept in a named variable, since the level drops back as soon as it is
// destroyed. It returns to 0 and not to the earlier level, so these scopes do not nest.
auto withLogLevel(int level) {
  setLogLevel(level);
  return ScopeExit([] { setLogLevel(0); });
}

std::vector<std::string> logOfTwoSteps(int level) {
  const auto scope = withLogLevel(level);
  const test::LogCapture log;
  {
    // The block ends before the lines are read, because the closing "out" line is written when
    // this object is destroyed.
    const FunctionLog function("develop");
    StopWatch watch("develop -|");
    runStep(watch, "align", [] {});
    // A step's return value is passed through and logged; the step before it returns nothing and
    // covers the other form.
    EXPECT_EQ(runStep(watch, "merge", [] { return 4; }), 4);
  }
  return log.lines();
}

TEST(RunLog, EachLevelAddsItsOwnLines) {
  EXPECT_THAT(logOfTwoSteps(0), IsEmpty());
  EXPECT_THAT(logOfTwoSteps(1), ElementsAre("QP: function develop in", "QP: function develop out"));
  // The patterns skip the times, which differ from run to run. The bar in the watch's name is
  // escaped, or it would separate two alternatives.
  EXPECT_THAT(logOfTwoSteps(2),
              ElementsAre("QP: function develop in", "QP: align begin", "QP: align end",
                          MatchesRegex("QP: +develop -\\|  step: 1  total_perf:.*name:align"),
                          "QP: merge begin", "QP: merge end and return 4",
                          MatchesRegex(".*step: 2 .*name:merge"), "QP: function develop out"));
}

// The switches follow the level: lap lines from 2, the dump flag from 3. The second lap's total
// is the sum of both laps' own times.
TEST(RunLog, SwitchesFollowTheLevelAndLapsAddUp) {
  for (int level = 0; level <= 4; ++level) {
    const auto scope = withLogLevel(level);
    EXPECT_EQ(stopWatchVerbose, level >= 2) << level;
    EXPECT_EQ(dump_mf_ai, level >= 3) << level;
  }
  const auto scope = withLogLevel(2);
  const test::LogCapture log;
  StopWatch watch("develop -|");
  // sleep_for never returns early, which makes 2 ms a sure lower bound for the first lap.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  watch.lap("align");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watch.lap("merge");
  std::vector<std::pair<double, double>> times;  // total, own
  for (const std::string& line : log.lines()) {
    double total = 0, own = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.find("total_perf:"),
                          "total_perf:%lf  module_perf:%lf", &total, &own),
              2)
        << line;
    times.emplace_back(total, own);
  }
  ASSERT_EQ(times.size(), 2U);
  EXPECT_GE(times[0].second, 2);
  EXPECT_NEAR(times[0].first, times[0].second, 1e-6);
  // The figures were rounded when printed. This check adds two of them and so gets twice the
  // tolerance of the one before.
  EXPECT_NEAR(times[1].first, times[0].second + times[1].second, 2e-6);
}

// Name and text of 500 characters each are cut to 254 in total; the tag in front is not counted,
// so the line has 4 + 254 = 258.
TEST(RunLog, ALongLapLineIsCut) {
  const auto scope = withLogLevel(2);
  const test::LogCapture log;
  const std::string text(500, 'x');
  StopWatch(text.c_str()).lap("%s", text.c_str());
  EXPECT_EQ(log.lines().at(0).size(), std::string("QP: ").size() + 254);
}

// A benchmark's observer sees every lap at every log level, and the log stays quiet at level 0.
std::vector<std::string> observedLaps;
// A negative time would alter the recorded text, so the comparison of names checks the times as
// well.
void observe(const char* watch, const char* lap, double ms) {
  observedLaps.push_back(std::string(watch) + "/" + lap + (ms >= 0 ? "" : " negative"));
}

TEST(RunLog, AnObserverSeesEveryLapWithoutTheLog) {
  const test::LogCapture log;
  observedLaps.clear();
  observeLaps(observe);
  {
    StopWatch watch("develop -|");
    runStep(watch, "align", [] {});
    watch.lap("merge %d", 2);
  }
  observeLaps(nullptr);
  // With the observer removed, this lap must not reach the list.
  StopWatch("after -|").lap("unseen");
  EXPECT_THAT(observedLaps, ElementsAre("develop -|/align", "develop -|/merge 2"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The highest ev, 0, occurs in the second and fourth frames, and the second supplies gain 2 and
// lux 410. The lowest, -2, occurs in the first and third, and the first supplies gain 1. The
// rotation comes from the last frame.
TEST(RunGlobals, TakeTheFirstOfEqualExtremes) {
  const Frames frames = {{.ev = -2, .totalGain = 1},
                         {.ev = 0, .totalGain = 2, .lux_index = 410},
                         {.ev = -2, .totalGain = 3},
                         {.ev = 0, .totalGain = 4, .lux_index = 420, .angle = 90}};
  static DUSKW_Param param;
  set_global_params(nullptr, frames, &param);
  EXPECT_EQ(GlobalTotalGain, 2);
  EXPECT_EQ(GlobalLuxIndex, 410);
  EXPECT_EQ(GlobalLowTotalGain, 1);
  EXPECT_EQ(GlobalRotation, 90);
}

// Every run-wide value: the brightest frame's lux and gains, the darkest frame's gains, the last
// frame's rotation, and the run's camera mode, blocks and dump folder.
TEST(RunGlobals, HoldEveryValueOfTheRun) {
  // The third frame is the brightest, the second the darkest and the fourth the last. All their
  // gains differ, so a value taken from the wrong frame shows.
  const Frames frames = {{.ev = 0.5f, .ispGain = 1.5f, .totalGain = 2, .lux_index = 300},
                         {.ev = -3, .ispGain = 2.5f, .totalGain = 5, .angle = 180},
                         {.ev = 1, .ispGain = 3.5f, .totalGain = 7, .lux_index = 450},
                         {.ev = -1, .ispGain = 4.5f, .totalGain = 9, .angle = 270}};
  static DUSKW_Param param;
  param.cameraMode = 424;
  char folder[] = "dumps";
  param.dumppath = folder;
  // Any address will do as a handle here; the test only compares it.
  auto* handle = reinterpret_cast<DuskweaveHandle*>(&param.fname);
  set_global_params(handle, frames, &param);
  EXPECT_EQ(GlobalCameraMode, 424);
  EXPECT_EQ(GlobalLuxIndex, 450);
  EXPECT_EQ(GlobalTotalGain, 7);
  EXPECT_EQ(GlobalIspGain, 3.5f);
  EXPECT_EQ(GlobalLowTotalGain, 5);
  EXPECT_EQ(GlobalLowIspGain, 2.5f);
  EXPECT_EQ(GlobalRotation, 270);
  EXPECT_EQ(GlobalDwaramVoid, &param);
  EXPECT_EQ(GlobalhandleVoid, handle);
  EXPECT_EQ(GlobalDumpPath, folder);
  // The folder name is a local array, so the pointers to it are cleared before it goes away.
  param.dumppath = nullptr;
  GlobalDumpPath = nullptr;
  GlobalhandleVoid = nullptr;
}

TEST(RunGlobals, RawFormatCodesByDepthAndPattern) {
  for (uint32_t pattern = 0; pattern < 4; ++pattern) {
    EXPECT_EQ(combine_format(pattern, 10), 3337 + pattern);
    EXPECT_EQ(combine_format(pattern, 12), 3345 + pattern);
    EXPECT_EQ(combine_format(pattern, 14), 3393 + pattern);
  }
}

TEST(Dump, WritesOnlyAtLevelFourAndUnderAShortPath) {
  test::writeSystemFile("/dumps/keep", "");
  // Static, because GlobalDumpPath still points to this text after the test.
  static const std::string folder = platform::systemPath("/dumps");
  GlobalDumpPath = folder.c_str();
  DumpBufferToFile(3, "quiet", "abc", 3);
  DumpBufferToFile(4, std::string(250, 'n').c_str(), "abc", 3);
  DumpBufferToFile(4, nullptr, "abc", 3);
  DumpBufferToFile(4, "loud", "abc", 3);
  EXPECT_EQ(test::readSystemFile("/dumps/loud"), "abc");
  // The two entries are "keep" and "loud": the calls with level 3, the overlong name and the null
  // name left no file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
  // A path of 255 characters is written, one of 256 is not.
  ASSERT_LT(folder.size(), 250U);
  // The 1 taken off is for the slash. With a folder of 40 characters the names have 214 and 215,
  // giving paths of 255 and 256. The assertion above keeps the unsigned subtraction from wrapping.
  const std::string longest(255 - folder.size() - 1, 'a'), tooLong(256 - folder.size() - 1, 'b');
  DumpBufferToFile(4, longest.c_str(), "abc", 3);
  DumpBufferToFile(4, tooLong.c_str(), "abc", 3);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + longest));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
  // Removed so that a repeated run in the same process counts two entries again.
  std::filesystem::remove(folder + "/" + longest);
}

}  // namespace
}  // namespace zephyl

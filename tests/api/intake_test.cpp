/*
 * Feeds frames and camera records to the library and reads back what the instance stored of them.
 * The Intake tests go through a real handle: start() brings it to the state in which frames are
 * taken, add() offers one frame, and instance() opens the record behind the handle. The remaining
 * tests call the helpers of the intake directly: hard copies, buffer registration, size checks and
 * the conversion of records. Results are compared as plain numbers: 0 is success, 2 a refused
 * argument, 4 a failed allocation and 5 a frame offered before the preprocessing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "api/hard_copy.h"
#include "api/metadata_dump.h"
#include "api/records.h"
#include "api/validation.h"
#include "imgcore/ovra_image.h"
#include "platform/system_root.h"
#include "support/environment.h"
#include "support/library.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const cv::Size kSize(256, 192);
constexpr int32_t kPlainMode = 1000;  // no denoisers to load

// The burst may keep a pointer to the pixels it is given instead of a copy, so frame_ lives as
// long as the fixture. Tests change raw_ between calls to add() to vary the camera record.
class Intake : public testing::Test {
 protected:
  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
  }

  // Every test that uses the handle calls this first. It also pins the order of calls: a frame
  // offered before QEN_ZEPHYL_PreProcess is refused with 5.
  void start() {
    library_.emplace(kSize, kPlainMode);
    ASSERT_EQ(add(0, 6), 5);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_->handle), 0);
  }

  // The input record carries its one frame in entry 0, whatever the index; the index names the
  // burst's slot that the frame goes to, and the count becomes the burst's length.
  int64_t add(int index, int count, int state = QEN_ZEPHYL_CAMERA_STATE_BRACKETS) {
    InputInfo input = inputInfoOf(frame_, index, count);
    input.i32CameraState = state;
    return QEN_ZEPHYL_AddOneInputInfo(library_->handle, &raw_, &input);
  }

  // Valid only after start(), which creates the library.
  InstanceHandle& instance() { return *instanceOf(library_->handle); }

  // The order of these members matters: frame_ and raw_ are both made from camera_, which must be
  // initialised before them.
  const Camera camera_{.pattern = QBP_GBRG, .depth = 12, .blackLevel = 256, .gain = 4};
  const Frame frame_ = shoot(Scene(kSize), camera_, {.ev = -2});
  RawInfo raw_ = rawInfoOf(camera_, -2);
  std::optional<Library> library_;
};

TEST_F(Intake, KeepsIndicesWithinTheBurst) {
  start();
  EXPECT_EQ(add(-1, 6), 2);
  EXPECT_EQ(add(6, 6), 2);
  // Refused before the burst takes anything of them.
  EXPECT_EQ(instance().m_pInputInfo->ImgNum, 0);
  // Slot 6 is the one that the refused index 6 would have filled.
  EXPECT_EQ(instance().m_pInputInfo->InputImages[6].ppu8Plane[0], nullptr);
  // A burst holds at most 20 frames: index 20 is refused although it lies within its count of 21,
  // while 19 of 20 is the last slot there is.
  EXPECT_EQ(add(20, 21), 2);
  EXPECT_EQ(add(19, 20), 0);
}

// A frame of a camera state that frames cannot have is refused, and its slot keeps the frame and
// camera record it held.
TEST_F(Intake, ARefusedFrameLeavesItsSlotAsItWas) {
  start();
  ASSERT_EQ(add(1, 6), 0);
  const InputInfo& burst = *instance().m_pInputInfo;
  // Taken by value, since burst refers to the live record and would show a change on both sides of
  // the comparison.
  const OvraImage held = burst.InputImages[1];
  const cv::Mat other = frame_.raw.clone();
  // The refused frame differs from the held one in count, pixels, EV, state and shutter, so that a
  // write made before the refusal shows in one of the checks below.
  InputInfo input = inputInfoOf(frame_, 1, 7);
  input.InputImages[0].ppu8Plane[0] = other.data;
  input.InputImagesEV[0] = 0;
  input.i32CameraState = QEN_ZEPHYL_CAMERA_STATE_LINEAR;
  RawInfo raw = raw_;
  raw.fShutter *= 4;
  EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_->handle, &raw, &input), 2);
  EXPECT_EQ(burst.InputImages[1].ppu8Plane[0], held.ppu8Plane[0]);
  EXPECT_EQ(burst.InputImagesEV[1], -2);
  EXPECT_EQ(burst.ImgNum, 6);
  EXPECT_EQ(burst.i32CameraState, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
  EXPECT_EQ(instance().m_RawInfo[1].fShutter, raw_.fShutter);
}

TEST_F(Intake, CompletesTheCameraRecord) {
  start();
  raw_.lBlackLevel[1] = 0;
  raw_.lBlackLevel[2] = 250;
  raw_.fIspGain = 1.5f;
  ASSERT_EQ(add(3, 6), 0);  // while slot 0 is still empty
  // The 0 takes 256, the default of 12-bit frames, while 250 stays because it is a level of its
  // own.
  EXPECT_THAT(instance().m_RawInfo[3].lBlackLevel, ElementsAre(256, 256, 250, 256));
  // The total is worked out from the gains: 4 x 1.5 = 6.
  EXPECT_EQ(instance().m_RawInfo[3].fTotalGain, 6);

  ASSERT_EQ(add(0, 6), 0);
  // The product is now 0.0005 x 1.5 = 0.00075, which is not kept as a total gain; the record ends
  // up with the 6 that the earlier slots hold.
  raw_.fSensorGain = 0.0005f;
  ASSERT_EQ(add(1, 6), 0);
  EXPECT_EQ(instance().m_RawInfo[1].fTotalGain, 6);
}

TEST_F(Intake, HardCopiesAreMadeReplacedAndReleased) {
  PlatformSpy spy;
  // Set before start(), so that the library is created with hard copies switched on.
  const ScopedProperty hardCopy("vendor.quendra.zephyl_isHardCopy", "1");
  start();
  // Slot 9 falls outside the burst once the next call sets the count to 6. Its copy must still be
  // released, which the count of live blocks at the end checks.
  ASSERT_EQ(add(9, 10), 0);
  ASSERT_EQ(add(0, 6), 0);
  // The same slot again: the new copy replaces the first one, which would otherwise stay behind as
  // a live block.
  ASSERT_EQ(add(0, 6), 0);
  uint8_t* copy = instance().m_pInputInfo->InputImages[0].ppu8Plane[0];
  EXPECT_NE(copy, frame_.raw.data);
  EXPECT_EQ(cv::norm(cv::Mat(kSize, CV_16UC1, copy), frame_.raw), 0);
  // With the shared allocation failing, the frame is refused with 4.
  spy.failCall(Service::kSharedAlloc);
  EXPECT_EQ(add(1, 6), 4);
  // Destroyed here, while the spy still counts; as a member the library would outlive it.
  library_.reset();
  EXPECT_EQ(spy.liveBlocks(), 0);

  // Of these sizes only this one loses 8 rows. Its height is a multiple of 64, 47 x 64, and its
  // width is not, 62.5 x 64; each of the others differs in one of the two.
  EXPECT_EQ(hardCopyHeight({0, 4000, 3008, {}, {}}), 3000);
  EXPECT_EQ(hardCopyHeight({0, 4096, 3008, {}, {}}), 3008);
  EXPECT_EQ(hardCopyHeight({0, 4000, 3002, {}, {}}), 3002);
  EXPECT_EQ(hardCopyHeight({0, 4000, 3040, {}, {}}), 3040);  // an area of 1,024 x 11,875
  EXPECT_EQ(hardCopyHeight({0, 4032, 3008, {}, {}}), 3008);  // 4032 is 63 x 64
}

// Each frame that is taken brings the burst's camera state and size and its own descriptor.
TEST_F(Intake, TakesTheBurstFieldsAndTheBufferOfEachFrame) {
  start();
  // Slot, count and state. Slots may come in any order, and a later count may be smaller than a
  // slot already filled: the last case leaves a burst of 3 after slot 5 was taken.
  const std::tuple<int, int, int32_t> cases[] = {
      {2, 7, QEN_ZEPHYL_CAMERA_STATE_TRIPOD},
      {5, 6, QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE},
      {0, 3, QEN_ZEPHYL_CAMERA_STATE_BRACKETS},
  };
  for (const auto& [index, count, state] : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << index << " of " << count << ", state " << state);
    InputInfo input = inputInfoOf(frame_, index, count);
    input.i32CameraState = state;
    input.i32InputFd[0] = 40 + index;
    ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_->handle, &raw_, &input), 0);
    const InputInfo& burst = *instance().m_pInputInfo;
    EXPECT_EQ(burst.i32CameraState, state);
    EXPECT_EQ(burst.nCurIndex, index);
    EXPECT_EQ(burst.ImgNum, count);
    EXPECT_EQ(burst.i32InputFd[index], 40 + index);
    // Without hard copies the burst points at the caller's own pixels.
    EXPECT_EQ(burst.InputImages[index].ppu8Plane[0], frame_.raw.data);
  }
  InputInfo unusable = inputInfoOf(frame_, 1, 6);
  unusable.InputImages[0].u32PixelArrayFormat = 0xD0D;
  EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_->handle, &raw_, &unusable), 2);
  // Still the count of the last frame taken, not the 6 of the refused one.
  EXPECT_EQ(instance().m_pInputInfo->ImgNum, 3);
  // Any mode above 0 is stored as 1 and the rest as 0; none is refused.
  for (const auto& [mode, stored] : {std::pair{-1, 0}, {0, 0}, {1, 1}, {5, 1}}) {
    EXPECT_EQ(QEN_ZEPHYL_SetInputMode(library_->handle, mode), 0);
    EXPECT_EQ(instance().m_duskW_param.input_mode, stored) << mode;
  }
}

// A copy holds the rows asked for, but never more than its source has, and is released once.
TEST(HardCopy, KeepsTheRowsAskedForUpToTheSources) {
  const PlatformSpy spy;
  cv::Mat source(64, 96, CV_16UC1);  // 96 x 64 ends in 8 rows of padding
  cv::randu(source, 0, 4096);
  const OvraImage image = singlePlaneImage(0xD12, 96, 64, source.data, 192);
  // Without the padding 56 rows remain. A larger request raises that up to the 64 of the source:
  // 60 gives 60, but 100 gives 64.
  for (const auto& [minHeight, rows] : {std::pair{0, 56}, {60, 60}, {100, 64}}) {
    SCOPED_TRACE(minHeight);
    OvraImage copy = {};
    ASSERT_EQ(AllocOffScreenBySrc(&image, &copy, minHeight), 0);
    EXPECT_EQ(copy.i32Height, rows);
    EXPECT_EQ(copy.i32Width, 96);
    EXPECT_EQ(copy.pi32Pitch[0], 192);
    EXPECT_EQ(copy.u32PixelArrayFormat, 0xD12U);
    EXPECT_EQ(copy.ppu8Plane[1], nullptr);
    // The allocation sets up the copy's size, pitch and format; the samples are brought over by
    // this separate step.
    copyPlane(image, copy);
    EXPECT_EQ(cv::norm(cv::Mat(rows, 96, CV_16UC1, copy.ppu8Plane[0]), source.rowRange(0, rows),
                       cv::NORM_INF),
              0);
    EXPECT_EQ(ReleaseOffScreen(&copy), 0);
    EXPECT_EQ(copy.ppu8Plane[0], nullptr);
    // The first release cleared the plane, so a second one finds nothing to free and says so with
    // 2.
    EXPECT_EQ(ReleaseOffScreen(&copy), 2);
  }
  EXPECT_EQ(spy.liveBlocks(), 0);

  // Between buffers of different heights only the rows both have are copied.
  constexpr uint16_t kUntouched = 0xABCD;
  cv::Mat target(64, 96, CV_16UC1, kUntouched);
  // The target claims 56 rows but its memory has 64, so that a write past the claimed height lands
  // in the marked rows and shows.
  copyPlane(image, singlePlaneImage(0xD12, 96, 56, target.data, 192));
  EXPECT_EQ(cv::norm(target.rowRange(0, 56), source.rowRange(0, 56), cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(target.rowRange(56, 64) != kUntouched), 0);
  // A clone has memory for just its 56 rows, so reading on to the target's height would leave the
  // buffer.
  const cv::Mat shorter = source.rowRange(0, 56).clone();
  target.setTo(kUntouched);
  copyPlane(singlePlaneImage(0xD12, 96, 56, shorter.data, 192),
            singlePlaneImage(0xD12, 96, 64, target.data, 192));
  EXPECT_EQ(cv::norm(target.rowRange(0, 56), shorter, cv::NORM_INF), 0);
  EXPECT_EQ(cv::countNonZero(target.rowRange(56, 64) != kUntouched), 0);
}

// Registration names each frame's buffer with its descriptor; taking it back names none.
TEST(HardCopy, RegistersEveryFrameAndTakesItBack) {
  cv::Mat frames[2] = {cv::Mat(6, 8, CV_16UC1), cv::Mat(6, 8, CV_16UC1)};
  InputInfo info = {};
  info.ImgNum = 2;
  for (int i = 0; i < 2; ++i) {
    info.InputImages[i] = singlePlaneImage(0xD12, 8, 6, frames[i].data, 16);
    info.i32InputFd[i] = 7 + 2 * i;
  }
  for (const bool reg : {true, false}) {
    // A new spy for each direction, so that the calls it lists are those of this round.
    const PlatformSpy spy;
    ASSERT_EQ(register_buf(&info, reg), 0);
    const std::vector<platform::Call> calls = spy.calls(Service::kRegisterBuffer);
    ASSERT_EQ(calls.size(), 2U);
    for (int i = 0; i < 2; ++i) {
      // Address, size in bytes, descriptor and 0. The size is 6 rows x 16 bytes = 96, and -1
      // stands in for the descriptor when the buffer is taken back.
      const std::array<int64_t, 4> expected = {reinterpret_cast<intptr_t>(frames[i].data), 96,
                                               reg ? 7 + 2 * i : -1, 0};
      EXPECT_EQ(calls[i].arguments, expected) << reg;
    }
  }
  // One below and one above the counts a burst can have.
  for (const int count : {0, 21}) {
    info.ImgNum = count;
    EXPECT_EQ(register_buf(&info, true), 2) << count;
  }
}

TEST_F(Intake, TheMetadataDumpNeedsTheCodeAndNeverLogsIt) {
  constexpr char kCode[] = "0123456789";
  start();
  // The lengths end their tables in different places: 18 is one value past a line of 17, 5 stops
  // within the first line, 1 << 30 lies beyond the table, and channel 1 keeps its 221, which is 17
  // x 13.
  raw_.nLscChannelLength[0] = 18;
  raw_.nLscChannelLength[3] = 1 << 30;
  raw_.fIspGain = 1.5f;  // each gain of its own, so that no two lines can trade places unseen
  raw_.fAdrcGain = 1.25f;
  raw_.lExpIndex = 321;
  raw_.nLscChannelLength[2] = 5;
  // Channels of their own, and a second frame whose tables differ from the first's.
  const auto fillTables = [&](float offset) {
    for (int c = 0; c < 4; ++c) {
      // Sums of whole numbers and 1024ths are exact in a float, so the expected text can be worked
      // out again in double and print the same digits.
      for (int i = 0; i < QEN_ZEPHYL_LSC_CAPACITY; ++i) {
        raw_.fLensShadingTable[c][i] =
            offset + static_cast<float>(c) + static_cast<float>(i) / 1024;
      }
    }
  };
  fillTables(1);
  ASSERT_EQ(add(0, 2), 0);
  fillTables(5);
  ASSERT_EQ(add(1, 2), 0);
  const std::filesystem::path folder = platform::systemPath("/data/vendor/camera");
  // The folder must exist even if no dump is made, as is_empty throws on a missing path.
  std::filesystem::create_directories(folder);
  const OvraRect rects[3] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
  const SrcFaceInfo faces = {3, rects, 90};

  const LogCapture log;
  QEN_ZEPHYL_LoadBin(nullptr, 1);
  // Neither this call, made while the property is unset, nor the next, whose code differs in its
  // last digit, may write a file. Both still return 0, so a caller cannot tell from the result
  // whether a dump was made.
  EXPECT_EQ(SaveRawInfo(&instance(), &faces, 5, ""), 0);
  const ScopedProperty property("persist.vendor.quendra.zephyl.dumprawinfo", kCode);
  EXPECT_EQ(SaveRawInfo(&instance(), &faces, 5, "0123456780"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  const time_t before = std::time(nullptr);
  EXPECT_EQ(SaveRawInfo(&instance(), &faces, 5, kCode), 0);
  const time_t after = std::time(nullptr);
  QEN_ZEPHYL_LoadBin(nullptr, 0);
  EXPECT_FALSE(log.contains(kCode));

  const std::string name = std::filesystem::directory_iterator(folder)->path().filename();
  EXPECT_THAT(name, testing::MatchesRegex("[0-9]{14}0001_256x192.txt"));
  // The local time of the dump, to the second.
  bool named = false;
  // The clock may tick during the dump, so any second from before to after is accepted.
  for (time_t t = before; t <= after; ++t) {
    tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    named |= name.starts_with(stamp);
  }
  EXPECT_TRUE(named) << name;
  const std::string text = readSystemFile("/data/vendor/camera/" + name);
  EXPECT_THAT(text, testing::StartsWith("Quendra NoxelleRaw Algorithm\r\n[InputFrameIndex:0]\r\n"
                                        "redGain:2.000000\r\nblueGain:1.600000\r\n"));
  // Every face of the caller in every frame's block, each with the record's orientation.
  const std::string faceText =
      "face_cnt:3\r\nleft:10\r\ntop:20\r\nright:30\r\nbottom:40\r\nrotation:90\r\n"
      "left:50\r\ntop:60\r\nright:70\r\nbottom:80\r\nrotation:90\r\n"
      "left:90\r\ntop:100\r\nright:110\r\nbottom:120\r\nrotation:90\r\n";
  // 3347 is 0xD13, the format of the 12-bit GBRG frame. The faces close a frame's block; after the
  // last block the shading tables follow, once for the whole file.
  EXPECT_THAT(text, HasSubstr("raw_format:3347\r\n" + faceText + "\r\n[InputFrameIndex:1]\r\n"));
  EXPECT_THAT(text, HasSubstr("raw_format:3347\r\n" + faceText + "\r\nbEnableLSC:"));

  // The whole block of the first frame, line by line as the file's readers expect it.
  const RawInfo& r = instance().m_RawInfo[0];
  const InputInfo& burst = *instance().m_pInputInfo;
  // Each piece must stay below 256 characters, or snprintf cuts it off.
  const auto line = [](const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text);
  };
  std::string block = "[InputFrameIndex:0]\r\n";
  // The gains are stored by position in the 2 x 2 cell, not by colour, so a frame of another
  // pattern would have red and blue at other indices.
  block += line("redGain:%f\r\n", r.fWbGains[2]);  // GBRG: red at the second row's first sample
  block += line("blueGain:%f\r\n", r.fWbGains[1]);
  block += line("totalGain:%f\r\nsensorGain:%f\r\nispGain:%f\r\nadrc_gain:%f\r\n", r.fTotalGain,
                r.fSensorGain, r.fIspGain, r.fAdrcGain);
  block += line("EV[0]:%f\r\nbFlashUsed:0\r\n", burst.InputImagesEV[0]);
  block +=
      "CCM:1.000000, 1.000000, 1.000000, 1.000000, 1.000000, 1.000000, 1.000000, 1.000000, "
      "1.000000\r\n";
  block +=
      line("shutter:%f\r\nluxIndex:%d\r\nexpIndex:%d\r\n", r.fShutter, r.lLuxIndex, r.lExpIndex);
  for (int i = 0; i < 4; ++i) block += line("blackLevel[%d]:%d\r\n", i, r.lBlackLevel[i]);
  block += line("scene_mode:5\r\ncamera_state:%d\r\ncamera_mode:%d\r\nraw_format:3347\r\n",
                burst.i32CameraState, kPlainMode);
  EXPECT_THAT(text, HasSubstr(block));
  // Equal gains would hide a swap of the two lines in the block above; here they are 6 and 4.
  EXPECT_NE(r.fTotalGain, r.fSensorGain);
  // The first frame's four tables close the file: 17 values to a line, each but the last of a
  // channel followed by a comma. A length beyond the table prints the whole table.
  std::string shading = line(
      "\r\nbEnableLSC:%ld\r\nnLscChannelLength:18\r\n"
      "i32LSCWidth:17\r\ni32LSCHeight:13\r\n",
      long{r.bEnableLSC});
  const char* names[] = {"R", "Gr", "Gb", "B"};
  const int lengths[] = {18, r.nLscChannelLength[1], 5, QEN_ZEPHYL_LSC_CAPACITY};
  ASSERT_EQ(r.nLscChannelLength[1], 221);
  for (int c = 0; c < 4; ++c) {
    shading += line(" =======LSC Table %s=======\r\n", names[c]);
    // Counting from 1 makes every 17th value the end of a line. The end of the channel goes first:
    // value 221 is both, and must be followed by the blank line and not by a comma.
    for (int i = 1; i <= lengths[c]; ++i) {
      shading += line("%f", 1.0 + c + (i - 1) / 1024.0);
      shading += i == lengths[c] ? "\r\n\r\n" : i % 17 == 0 ? ", \r\n" : ", ";
    }
  }
  // Compared with the end of the text, so nothing may follow the last table.
  EXPECT_TRUE(text.ends_with(shading));
}

// Both sides of a frame are even and from 2 to the largest side.
TEST(Validation, FrameSizesAreEvenAndWithinTheLargestSide) {
  // One side is wrong at a time. The sizes past the limit go 2 beyond it, so that they are even
  // and refused for their size alone.
  const std::pair<zvk::Size, bool> cases[] = {
      {{2, 2}, true},
      {{kLargestSide, 192}, true},
      {{256, kLargestSide}, true},
      {{0, 192}, false},
      {{256, 0}, false},
      {{-2, 192}, false},
      {{kLargestSide + 2, 192}, false},
      {{256, kLargestSide + 2}, false},
      {{3, 192}, false},
      {{256, 191}, false},
  };
  for (const auto& [size, sound] : cases) {
    EXPECT_EQ(checkFrameSize(size) == kOk, sound) << size.width << " x " << size.height;
  }
}

TEST(Records, WhiteBalanceAndFacesArePickedOut) {
  RawInfo raw = {};
  std::ranges::copy(std::array{1.f, 2.f, 3.f, 4.f}, raw.fWbGains);
  InputInfo burst = {};
  burst.InputImages[0].u32PixelArrayFormat = OVRA_PAF_RAW16 + uint32_t{QBP_GBRG};
  burst.InputImagesEV[0] = -2.7f;
  uint16_t pixels[2] = {};
  burst.InputImages[0].ppu8Plane[0] = reinterpret_cast<uint8_t*>(pixels);
  burst.InputImages[0].i32Width = 192;
  burst.InputImages[0].i32Height = 128;
  burst.InputImages[0].pi32Pitch[0] = 400;
  _tag_RAWImage frame;
  ASSERT_EQ(convertSlot(burst, 0, raw, &frame), 0);
  EXPECT_EQ(frame.data, static_cast<void*>(pixels));
  EXPECT_EQ(frame.i32Width, 192);
  EXPECT_EQ(frame.i32Height, 128);
  EXPECT_EQ(frame.step, 400);
  // The record wants red, green, blue. GBRG has green and blue in its first row, red and green in
  // its second, so gains 1 to 4 give red 3 and blue 2, and green is the 4 of the second green, not
  // the 1 of the first.
  EXPECT_THAT(frame.awb_gain, ElementsAre(3, 4, 2));
  EXPECT_EQ(frame.depth, 16);
  // The fraction is cut off towards zero: -2.7 becomes -2, not -3.
  EXPECT_EQ(frame.ev, -2);

  const OvraRect rects[6] = {};
  // At most four faces are taken, and a negative count is read as none.
  for (const auto& [given, taken] : {std::pair{6, 4}, {0, 0}, {-3, 0}}) {
    const SrcFaceInfo faces = {given, rects, 90};
    EXPECT_EQ(FaceList(&faces).info.lFaceNum, taken);
  }
}

// The frame record takes the camera record's black levels and total gain as they are, and every
// face its orientation.
TEST(Records, FrameRecordsKeepTheCallersLevelsAndGain) {
  RawInfo raw = {};
  std::ranges::copy(std::array{11, 12, 13, 14}, raw.lBlackLevel);
  raw.fSensorGain = 2;
  raw.fIspGain = 3;
  // Not the product 2 x 3 = 6, so a conversion that worked the total out again would show.
  raw.fTotalGain = 7;
  InputInfo burst = {};
  burst.InputImages[0].u32PixelArrayFormat = OVRA_PAF_RAW12 + uint32_t{QBP_BGGR};
  _tag_RAWImage frame;
  ASSERT_EQ(convertSlot(burst, 0, raw, &frame), 0);
  EXPECT_THAT(frame.black_level, ElementsAre(11, 12, 13, 14));
  EXPECT_EQ(frame.totalGain, 7);
  EXPECT_EQ(frame.depth, 12);
  EXPECT_EQ(frame.bayer, QBP_BGGR);

  const OvraRect rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const SrcFaceInfo faces = {2, rects, 270};
  const FaceList list(&faces);
  ASSERT_EQ(list.info.lFaceNum, 2);
  EXPECT_EQ(list.info.pFaceRects[1].bottom, 8);
  // The caller gives one orientation for all its faces; the list repeats it for each of them.
  EXPECT_THAT(std::vector<int32_t>(list.info.i32FaceOrientation, list.info.i32FaceOrientation + 2),
              ElementsAre(270, 270));
}

// Each RAW family's depth, pattern and default black level, which only a level of 0 takes; codes
// outside the families leave both outputs and the levels as they were.
TEST(Records, EachRawFamilyHasItsDepthAndDefaultBlack) {
  const struct {
    uint32_t first;
    uint16_t depth;
    int32_t black;
  } families[] = {{OVRA_PAF_RAW10, 10, 64},
                  {OVRA_PAF_RAW12, 12, 256},
                  {OVRA_PAF_RAW14, 14, 1024},
                  {OVRA_PAF_RAW16, 16, 0}};
  for (const auto& f : families) {
    for (uint32_t pattern = 0; pattern < 4; ++pattern) {
      uint16_t depth = 0;
      // 9 is no pattern and, below, 3 is no depth, so an output that was left alone can be told
      // from one that was written.
      uint32_t split = 9;
      SplitRawFormat(f.first + pattern, &depth, &split);
      EXPECT_EQ(depth, f.depth) << f.first + pattern;
      EXPECT_EQ(split, pattern) << f.first + pattern;
      int32_t levels[4] = {0, 7, 0, 9};
      fillDefaultBlackLevels(levels, f.first + pattern);
      EXPECT_THAT(levels, ElementsAre(f.black, 7, f.black, 9)) << f.first + pattern;
    }
    uint16_t depth = 3;
    uint32_t split = 9;
    // The codes next to the family's four on either side.
    SplitRawFormat(f.first + 4, &depth, &split);
    SplitRawFormat(f.first - 1, &depth, &split);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(split, 9u);
  }
  int32_t levels[4] = {};
  fillDefaultBlackLevels(levels, 0x604);
  EXPECT_THAT(levels, ElementsAre(0, 0, 0, 0));

  // The camera record takes the defaults only once the instance works on RAW frames.
  std::vector<RawInfo> records(2);
  RawInfo given = {};
  given.lBlackLevel[2] = 5;
  for (const bool pureRaw : {false, true}) {
    ASSERT_EQ(CopyRawInfo(records.data(), &given, 1, 2, OVRA_PAF_RAW12, pureRaw), 0);
    // 256 is the default of the 12-bit format passed in; the given 5 stays in both rounds.
    const int32_t zero = pureRaw ? 256 : 0;
    EXPECT_THAT(records[1].lBlackLevel, ElementsAre(zero, zero, 5, zero)) << pureRaw;
  }
  // A slot outside the burst takes nothing.
  records.resize(3);
  given.lBlackLevel[2] = 6;
  for (const int32_t slot : {-1, 2}) {
    // The array passed starts one record in, so that a write to slot -1 would land in records[0],
    // where the check below sees it. The level is now 6, unlike anything stored so far.
    EXPECT_EQ(CopyRawInfo(records.data() + 1, &given, slot, 2, OVRA_PAF_RAW12, true), 2) << slot;
  }
  EXPECT_EQ(records[0].lBlackLevel[2], 0);
  EXPECT_EQ(records[2].lBlackLevel[2], 0);
}

}  // namespace
}  // namespace zephyl::test

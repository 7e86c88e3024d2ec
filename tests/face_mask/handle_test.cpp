// The module's handle, its version records and the conversions between host descriptors and the
// module's own records: what each field holds, which planes travel, and what the memory probe and
// the colour-converting copy ask of the memory manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "face_mask/face_mask.h"
#include "imgcore/color_convert.h"
#include "platform/base_memory.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

using test::PlatformSpy;

// Follows one handle from creation over a caller-owned region, through its default fields and a
// cached mask, to release. The spy comes after the manager, so the live count at the end is about
// the handle's own blocks.
TEST(Handle, CreateSetsEveryFieldAndReleaseGivesEverythingBack) {
  alignas(64) static uint8_t region[1 << 16];
  std::memset(region, 0xA5, sizeof(region));  // the handle's own zero fill must clear the cache
  void* manager = MMemMgrCreate(region, sizeof(region));
  ASSERT_NE(manager, nullptr);
  PlatformSpy spy;
  QvslHandle* h = nullptr;
  ASSERT_EQ(QVSL_Create(manager, &h), 0);
  ASSERT_NE(h, nullptr);
  // The handle's address must lie inside the region, which shows that it was allocated from the
  // given manager and not from another heap.
  EXPECT_GE(reinterpret_cast<uint8_t*>(h), region);
  EXPECT_LT(reinterpret_cast<uint8_t*>(h), region + sizeof(region));
  EXPECT_EQ(h->hMemMgr, manager);
  EXPECT_NE(h->hWorkerPool, nullptr);
  const float tuning[15] = {3.0f,       3.0f,     60.0f,      60.0f,    20.0f,
                            20.0f,      20.0f,    -0.281236f, 0.9222f,  1.27931f,
                            0.0758892f, 4.73508f, 2.861383f,  3.24988f, 5.0922f};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(h->afTuning[i], tuning[i]) << i;
  const float tuning2[4] = {-1.0f, 0.0f, 0.0f, -1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h->afTuning2[i], tuning2[i]) << i;
  EXPECT_EQ(h->lTuning1, 1);
  EXPECT_EQ(h->lTuning2, 10);
  EXPECT_EQ(h->fTuning3, 1.0f);
  EXPECT_EQ(h->mskCache.pData, nullptr);
  // The OR of the three fields is zero just when each of them is zero.
  EXPECT_EQ(h->mskCache.dwWidth | h->mskCache.dwHeight | h->mskCache.lLine, 0);
  EXPECT_EQ(h->lSkinFactor, 0);

  // A cached mask belongs to the handle: releasing it gives back the cache and the handle.
  ASSERT_EQ(qenvslr_MaskCreate(manager, &h->mskCache, 40, 30), 0);
  QVSL_Release(h);
  EXPECT_EQ(spy.liveBlocks(), 0);
  // Releasing null must be harmless. The manager goes last, because the handle lived in its
  // region.
  QVSL_Release(nullptr);
  MMemMgrDestroy(manager);
}

TEST(Handle, NoMemoryForTheHandle) {
  PlatformSpy spy;
  spy.failCall(test::Service::kMemAlloc);
  // The pointer starts out non-null on purpose: finding null afterwards proves that the failed
  // create wrote its output.
  QvslHandle* h = reinterpret_cast<QvslHandle*>(&spy);
  EXPECT_EQ(QVSL_Create(nullptr, &h), 4);
  EXPECT_EQ(h, nullptr);
}

TEST(Handle, VersionRecords) {
  struct Case {
    const ComponentVersion* record;
    int64_t major, minor, build, revision;
    const char *version, *date;
  };
  for (const Case& c :
       {Case{QVSL_GetVersion(), 3, 2, 12523, 319, "Quendra_Visalor_3.2.12523.319", "03/22/2021"},
        Case{QVSL_GetBaseVersion(), 1, 0, 0, 2, "Quendra_Visalor_1.0.0.2", "11/07/2018"}}) {
    ASSERT_NE(c.record, nullptr);
    EXPECT_EQ(c.record->major, c.major);
    EXPECT_EQ(c.record->minor, c.minor);
    EXPECT_EQ(c.record->build, c.build);
    EXPECT_EQ(c.record->revision, c.revision);
    EXPECT_STREQ(c.record->version, c.version);
    EXPECT_STREQ(c.record->date, c.date);
    // The notice text is shared. The first row compares the record with itself, so it is the
    // second row that ties the two records together.
    EXPECT_STREQ(c.record->notice, QVSL_GetVersion()->notice);
  }
}

// Every accepted descriptor code, its module code, and whether its planes travel one by one.
struct CodeCase {
  uint32_t host, module;
  bool planes;
};
// Two tests walk this table: the round trip expects each row to convert both ways, and the mask
// test expects 0x701 alone to give a view.
constexpr CodeCase kCodes[] = {
    {0x201, FORMAT_BGR, false},        {0x501, FORMAT_YUYV, false},
    {0x502, FORMAT_Y1VY0U, false},     {0x601, FORMAT_YUV420PLANAR, true},
    {0x701, FORMAT_GRAY, false},       {0x801, FORMAT_YUV420_LP, true},
    {0x802, FORMAT_YUV420_VUVU, true}, {0x803, FORMAT_YUV422_LP, true},
};

TEST(Handle, DescriptorsAndRecordsRoundTripForEveryCode) {
  // Four bytes can stand for a 38 x 26 image because the conversions pass addresses along without
  // reading pixels. Each plane has its own address and pitch (40, 48, 56, 64), so swapped planes
  // would show.
  uint8_t bytes[4];
  for (const CodeCase& c : kCodes) {
    OvraImage d{};
    d.u32PixelArrayFormat = c.host;
    d.i32Width = 38, d.i32Height = 26;
    for (int p = 0; p < 4; ++p) d.ppu8Plane[p] = bytes + p, d.pi32Pitch[p] = 40 + 8 * p;
    const QvslImage r = QVSL_TransOVRAToInterImg(&d);
    EXPECT_EQ(r.fmtImg, c.module) << std::hex << c.host;
    EXPECT_EQ(r.dwWidth, 38u);
    EXPECT_EQ(r.dwHeight, 26u);
    if (c.planes) {
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(r.pixelArray.planar.pPixel[p], bytes + p) << std::hex << c.host;
        EXPECT_EQ(r.pixelArray.planar.dwImgLine[p], 40u + 8 * p) << std::hex << c.host;
      }
    } else {
      EXPECT_EQ(r.pixelArray.chunky.pPixel, bytes) << std::hex << c.host;
      EXPECT_EQ(r.pixelArray.chunky.dwImgLine, 40u) << std::hex << c.host;
    }
    const OvraImage back = QVSL_TransInterImgToOVRA(&r);
    EXPECT_EQ(back.u32PixelArrayFormat, c.host);
    EXPECT_EQ(back.i32Width, 38);
    EXPECT_EQ(back.i32Height, 26);
    // The descriptor filled all four planes, but a code without separate planes brings back just
    // the first. So 0x201 returns pitches 40, 0, 0, 0, while 0x801 returns 40, 48, 56, 64.
    const int used = c.planes ? 4 : 1;
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(back.ppu8Plane[p], p < used ? bytes + p : nullptr)
          << std::hex << c.host << " " << p;
      EXPECT_EQ(back.pi32Pitch[p], p < used ? 40 + 8 * p : 0) << std::hex << c.host << " " << p;
    }
  }
}

// A planar record made as one block gets its plane pointers and lines completed on the way out,
// on a copy: the record itself keeps its one buffer.
TEST(Handle, OneBlockRecordsLeaveWithTheirPlanes) {
  struct Case {
    uint32_t module, host;
    // Byte offset of each plane from the start of the block; -1 leaves that plane unchecked. Luma
    // takes 12 * 6 = 72 bytes, so the second plane starts at 72. For FORMAT_YUV420PLANAR that
    // plane has 3 rows of 8 bytes, which puts the third at 72 + 24 = 96.
    int64_t planeOffset[3];
    int32_t pitch[3];
  };
  // 10 x 6: lines of 12 bytes, chroma lines of JMemLength(5) = 8.
  for (const Case& c : {Case{FORMAT_YUV420_LP, 0x801, {0, 72, -1}, {12, 12, 0}},
                        Case{FORMAT_YUV420PLANAR, 0x601, {0, 72, 96}, {12, 8, 8}},
                        Case{FORMAT_YUV422_LP, 0x803, {0, 72, -1}, {12, 12, 0}}}) {
    QvslImage r{};
    ASSERT_EQ(qenvslr_ImgCreate(nullptr, &r, c.module, 10, 6), 0);
    const QvslImage before = r;
    uint8_t* const base = r.pixelArray.chunky.pPixel;
    const OvraImage d = QVSL_TransInterImgToOVRA(&r);
    EXPECT_EQ(std::memcmp(&before, &r, sizeof(r)), 0);
    EXPECT_EQ(d.u32PixelArrayFormat, c.host);
    for (int p = 0; p < 3; ++p) {
      if (c.planeOffset[p] < 0) continue;
      EXPECT_EQ(d.ppu8Plane[p], base + c.planeOffset[p]) << std::hex << c.module << " " << p;
      EXPECT_EQ(d.pi32Pitch[p], c.pitch[p]) << std::hex << c.module << " " << p;
    }
    // The record is what gets freed: the descriptor's plane pointers lead into the same block and
    // own nothing.
    qenvslr_ImgFree(nullptr, &r);
  }
}

TEST(Handle, GrayDescriptorsBecomeMaskViews) {
  uint8_t bytes[1];
  OvraImage d{};
  d.i32Width = 17, d.i32Height = 9, d.ppu8Plane[0] = bytes, d.pi32Pitch[0] = 20;
  for (const CodeCase& c : kCodes) {
    d.u32PixelArrayFormat = c.host;
    // The view borrows the descriptor's buffer: its data pointer must be the plane's own address.
    // Codes other than gray give an empty record, not a failure.
    const QvslMask m = QVSL_TransOVRAToMask(&d);
    const bool gray = c.host == 0x701;
    EXPECT_EQ(m.pData, gray ? bytes : nullptr) << std::hex << c.host;
    EXPECT_EQ(m.lLine, gray ? 20 : 0);
    EXPECT_EQ(m.dwWidth, gray ? 17 : 0);
    EXPECT_EQ(m.dwHeight, gray ? 9 : 0);
    EXPECT_EQ(m.rcMask.left | m.rcMask.top, 0);
    // The rectangle spans the whole mask, and its right and bottom equal the width and height, so
    // they lie one past the last pixel.
    EXPECT_EQ(m.rcMask.right, gray ? 17 : 0);
    EXPECT_EQ(m.rcMask.bottom, gray ? 9 : 0);
  }
  const QvslMask none = QVSL_TransOVRAToMask(nullptr);
  EXPECT_EQ(none.pData, nullptr);
  EXPECT_EQ(none.dwWidth | none.dwHeight | none.lLine, 0);
}

TEST(Handle, ColourConvertingCopy) {
  constexpr int w = 10, h = 6;
  QvslImage bgr{}, bgr2{}, yuv{};
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &bgr, FORMAT_BGR, w, h), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &bgr2, FORMAT_BGR, w, h), 0);
  ASSERT_EQ(qenvslr_ImgCreate(nullptr, &yuv, FORMAT_YUV420_LP, w, h), 0);
  // Three bytes for each of 10 pixels make 30, rounded up to a row of 32, so each row ends in two
  // padding bytes.
  const int64_t line = bgr.pixelArray.chunky.dwImgLine;
  // The buffer has 32 * 6 = 192 bytes and 37 is odd, so no value repeats within it. A row copied
  // from the wrong place cannot match by chance.
  for (int64_t i = 0; i < line * h; ++i) bgr.pixelArray.chunky.pPixel[i] = uint8_t(i * 37 + 5);
  std::memset(bgr2.pixelArray.chunky.pPixel, 0xEE, line * h);
  {
    // The same code copies the pixels of every row, and needs no converter.
    PlatformSpy spy;
    ASSERT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, &bgr2), 0);
    EXPECT_EQ(spy.count(test::Service::kMemAlloc), 0);
    EXPECT_EQ(spy.count(test::Service::kThreadStart), 0);
    // Compares the 30 pixel bytes of each row and leaves the padding open.
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(std::memcmp(bgr.pixelArray.chunky.pPixel + y * line,
                            bgr2.pixelArray.chunky.pPixel + y * line, 3 * w),
                0);
    }
  }
  {
    // Another code converts the whole image as the converter does it on the descriptors, and
    // gives its converter back.
    PlatformSpy spy;
    // The 108 bytes are 72 of luma and 36 of chroma. They are cleared because the comparison below
    // covers the row padding too, and the expected buffer also starts as zeros.
    std::memset(yuv.pixelArray.chunky.pPixel, 0, 12 * h * 3 / 2);
    ASSERT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, &yuv), 0);
    EXPECT_EQ(spy.liveBlocks(), 0);
    std::vector<uint8_t> want(12 * h * 3 / 2);
    OvraImage from = QVSL_TransInterImgToOVRA(&bgr), to{};
    to.u32PixelArrayFormat = 0x801, to.i32Width = w, to.i32Height = h;
    to.ppu8Plane[0] = want.data(), to.ppu8Plane[1] = want.data() + 12 * h;
    to.pi32Pitch[0] = to.pi32Pitch[1] = 12;
    ColorConv* converter = ColorConv_Create(nullptr);
    ASSERT_EQ(ColorConv_Run(converter, &from, &to, nullptr), 0);
    ColorConv_Destroy(nullptr, converter);
    EXPECT_EQ(std::memcmp(yuv.pixelArray.chunky.pPixel, want.data(), want.size()), 0);
    // Two untouched buffers would also compare equal, so at least one converted byte must differ
    // from zero.
    EXPECT_NE(std::count(want.begin(), want.end(), 0), static_cast<long>(want.size()));
  }
  {
    // Refusals leave the destination as it was.
    QvslImage small = bgr2;
    // This is a copy of the record, not of the pixels: it still points at bgr2's buffer, so a
    // write through it would show in the count below.
    small.dwWidth = w - 1;
    std::memset(bgr2.pixelArray.chunky.pPixel, 0xEE, line * h);
    EXPECT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, &small), kQvslBadParam);
    // The width is put right again, so that the height alone is the reason for the refusal.
    small.dwWidth = w, small.dwHeight = h + 1;
    EXPECT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, &small), kQvslBadParam);
    EXPECT_EQ(QVSL_ImgColorConvert(nullptr, nullptr, &bgr2), kQvslBadParam);
    EXPECT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, nullptr), kQvslBadParam);
    EXPECT_EQ(
        std::count(bgr2.pixelArray.chunky.pPixel, bgr2.pixelArray.chunky.pPixel + line * h, 0xEE),
        line * h);
    // No converter: the copy reports it.
    PlatformSpy spy;
    spy.failEveryCall(test::Service::kMemAlloc);
    // The codes must differ here, since a copy between equal codes allocates nothing and would
    // never meet the failure.
    EXPECT_EQ(QVSL_ImgColorConvert(nullptr, &bgr, &yuv), kQvslBadParam);
  }
  for (QvslImage* r : {&bgr, &bgr2, &yuv}) qenvslr_ImgFree(nullptr, r);
}

// Refuses every block above a size, and notes what was asked.
class SizeLimit final : public platform::CallObserver {
 public:
  explicit SizeLimit(int64_t most) : most_(most) { platform::setCallObserver(this); }
  // Clears the observer and does not bring back an earlier one, so the lifetimes of two observers
  // must not overlap.
  ~SizeLimit() { platform::setCallObserver(nullptr); }
  int observe(const platform::Call& call) override {
    if (call.service == test::Service::kMemFree) ++frees;
    if (call.service != test::Service::kMemAlloc) return 0;
    // Noted before the limit is applied, so the list holds refused sizes as well as the granted
    // one.
    asked.push_back(call.arguments[0]);
    return call.arguments[0] > most_ ? 1 : 0;
  }
  std::vector<int64_t> asked;
  int frees = 0;

 private:
  int64_t most_;
};

TEST(Handle, MemoryProbeStepsDownFromFiveMebibytes) {
  constexpr int64_t kMost = 5 << 20, kStep = 256 << 10;
  struct Case {
    int64_t limit, found;
  };
  // A limit of kMost - 1 refuses the first request and grants the second, 5 MiB - 256 KiB. A limit
  // of 1 MiB + 5 is met at 1 MiB, on the 17th request. Below kStep all 20 sizes are refused and
  // the probe returns 0.
  for (const Case c : {Case{INT64_MAX, kMost}, Case{kMost, kMost}, Case{kMost - 1, kMost - kStep},
                       Case{(1 << 20) + 5, 1 << 20}, Case{kStep, kStep}, Case{kStep - 1, 0}}) {
    SizeLimit limit(c.limit);
    EXPECT_EQ(QVSL_ProbeMemory(nullptr), c.found) << c.limit;
    std::vector<int64_t> want;
    // The lower bound of 1 matters when nothing fits: the expected list then ends at kStep, and a
    // request for 0 bytes is not expected.
    for (int64_t size = kMost; size >= std::max(c.found, int64_t{1}); size -= kStep)
      want.push_back(size);
    EXPECT_EQ(limit.asked, want) << c.limit;
    EXPECT_EQ(limit.frees, c.found > 0 ? 1 : 0) << c.limit;
  }
  // A manager over 3 MiB: the first size that fits is the largest the manager can give.
  std::vector<uint8_t> region(3 << 20);
  void* manager = MMemMgrCreate(region.data(), static_cast<int64_t>(region.size()));
  ASSERT_NE(manager, nullptr);
  int64_t low = 0, high = static_cast<int64_t>(region.size());
  while (low < high) {
    // Rounds up so that the search always advances: with low 4 and high 5 it tries 5, whereas
    // rounding down would try 4 again forever.
    const int64_t mid = (low + high + 1) / 2;
    void* block = MMemAlloc(manager, mid);
    if (block != nullptr) {
      // Each trial block is given back, so the next size is tried against the whole manager.
      MMemFree(manager, block);
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // The probe tries multiples of kStep, so it finds the search result rounded down to one. A
  // result just under 3 MiB gives 11 steps, 2883584 bytes.
  EXPECT_EQ(QVSL_ProbeMemory(manager), low / kStep * kStep);
  MMemMgrDestroy(manager);
}

TEST(Handle, RowLengthsAndRowCopies) {
  for (const auto& [n, rounded] : {std::pair{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {383, 384}})
    EXPECT_EQ(qenvslr_JMemLength(n), rounded) << n;
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> dst(15, 0);
  // Rows of 3 bytes move from a pitch of 4 to a pitch of 5: source bytes 4, 8 and 12 are skipped,
  // and the last two bytes of each destination row stay 0.
  qenvslr_MemCpy2D(dst.data(), 5, src.data(), 4, 3, 3);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 0, 0, 5, 6, 7, 0, 0, 9, 10, 11, 0, 0}));
  // With a zero count nothing may be written. The source is shifted by one, so a copied row would
  // turn the first byte into 2.
  qenvslr_MemCpy2D(dst.data(), 5, src.data() + 1, 4, 3, 0);
  EXPECT_EQ(dst[0], 1);
}

// Codes outside the table are a programming error: the extraction checks its inputs first.
TEST(HandleDeathTest, UnknownCodesStopTheProcess) {
  OvraImage d{};
  d.u32PixelArrayFormat = 0x999, d.i32Width = d.i32Height = 4;
  EXPECT_DEATH(QVSL_TransOVRAToInterImg(&d), "MFalse");
  QvslImage r{};
  // FORMAT_RGB is a valid code for an image record but has no row in kCodes, so there is no
  // descriptor code to convert it to.
  r.fmtImg = FORMAT_RGB, r.dwWidth = r.dwHeight = 4;
  EXPECT_DEATH(QVSL_TransInterImgToOVRA(&r), "MFalse");
}

}  // namespace
}  // namespace zephyl

// Drives the twelve exports in any order with hostile records. The input is read as a script: each
// step names an export and the records to hand it, built from the following bytes. Every buffer is
// as large as its record claims, so a fault found here is the library's and not the harness's.
#include "fuzz/exports_fuzz.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/android_log.h"
#include "platform/system_properties.h"
#include "support/environment.h"
#include "zephyl/zephyl.h"

namespace zephyl::fuzz {
namespace {

constexpr int kSlots = 2;           // instances alive at once
constexpr int kLargestFrame = 160;  // pixels a side: keeps each step quick
constexpr int kSteps = 24;          // at most, per input

// Reads the script; past its end every value is zero.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool done() const { return position_ >= size_; }

  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  template <typename T>
  T raw() {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (uint8_t& b : bytes) b = byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // One of `choices`, or now and then any value at all.
  template <typename T, size_t N>
  T pick(const T (&choices)[N]) {
    const uint8_t selector = byte();
    return selector < N ? choices[selector] : selector == 0xFF ? raw<T>() : choices[selector % N];
  }

  // One of `choices` and never anything else.
  template <typename T, size_t N>
  T choose(const T (&choices)[N]) {
    return choices[byte() % N];
  }

  int range(int low, int high) { return low + static_cast<int>(byte() % (high - low + 1)); }
  bool flag() { return byte() & 1; }

  // The next `count` bytes, or as many as are left, as a script of their own.
  std::vector<uint8_t> take(size_t count) {
    const size_t end = std::min(size_, position_ + count);
    std::vector<uint8_t> taken(data_ + std::min(position_, size_), data_ + end);
    position_ = std::max(position_, end);
    return taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloats[] = {1,     2,     0.5f,   0,     -1,     kNaN,  kInf, -kInf, 4,   8,
                             1e-3f, 1e-6f, 1e-40f, 1e30f, 16,     64,    3.3f, -0.0f, 100, 0.25f,
                             1e9f,  -1e9f, 2.5f,   1e38f, 1e-30f, 1e-7f, 1e4f, 8500};
constexpr float kEvs[] = {0, -2, -4, 2, 0.5f, -1, -6, kNaN, kInf, -kInf, 1e9f, -1e9f, 3e9f};
constexpr int32_t kIntegers[] = {
    0,    1,     -1,    2,     4,         100,       400,           1000, 64, 256, 1023, 1024,
    4095, 16383, 65535, 65536, INT32_MAX, INT32_MIN, INT32_MAX - 1, -100, 50, 8,   7,    3};
// 126 and 128: a height whose hard copy keeps every row beside one whose copy drops its last 8.
constexpr int32_t kSides[] = {16, 32, 64, 8,  2,  4,     6,     0,   -2,
                              31, 96, 48, 17, 24, 16384, 16386, 126, 128};
constexpr uint32_t kFormats[] = {OVRA_PAF_RAW10,
                                 OVRA_PAF_RAW10 + 1,
                                 OVRA_PAF_RAW10 + 3,
                                 OVRA_PAF_RAW12,
                                 OVRA_PAF_RAW12 + 2,
                                 OVRA_PAF_RAW14 + 1,
                                 OVRA_PAF_RAW16,
                                 OVRA_PAF_RAW16 + 3,
                                 OVRA_PAF_RAW10 + 4,
                                 OVRA_PAF_RAW16 + 4,
                                 0,
                                 0xFFFFFFFF};
constexpr int32_t kModes[] = {QEN_ZEPHYL_CAMERA_MODE_NIGHT, 1, 0, -1, 1534, INT32_MAX};
constexpr int32_t kStates[] = {QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                               QEN_ZEPHYL_CAMERA_STATE_LINEAR,
                               QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE,
                               QEN_ZEPHYL_CAMERA_STATE_TRIPOD,
                               0,
                               4,
                               -1,
                               6};
constexpr int32_t kFrameCounts[] = {8, 6, 7, 10, 20, 1, 0, -1, 5, 21, 3, INT32_MAX};

// Longer than a property may be.
const std::string kLongValue = "A" + std::string(300, '7');

// The properties the library reads, with values that mean something to it.
struct Property {
  const char* name;
  std::vector<const char*> values;
};
const Property kProperties[] = {
    {"vendor.camera.quendra.zephyl.bypass", {"A", "ABC", "0", "a", kLongValue.c_str()}},
    {"vendor.quendra.zephyl_isHardCopy", {"1", "0", "2", "-1"}},
    {"vendor.quendra.zephyl_cameramode",
     {"1533", "1", "-5", "0", "99999999999", kLongValue.c_str() + 1}},
    {"vendor.quendra.zephyl_rgb_denoise", {"0", "1", "-1", "5", "1000", "x"}},
    {"vendor.quendra.zephyl.NPUPowerLevel", {"0", "3", "-3", "2147483648"}},
    {"vendor.quendra.zephyl_12Workingbuffer",
     {"1", "0", "16", "-1", "4096", "9223372036854775807"}},
    {"vendor.quendra.zephyl_16Workingbuffer", {"1", "8"}},
    {"vendor.quendra.zephyl_27Workingbuffer", {"1", "8"}},
    {"persist.vendor.quendra.zephyl.dumprawinfo", {"0000000000", "1"}},
    {"ro.product.device", {"phone", ""}},
};

bool logging() {
  static const bool on = std::getenv("ZEPHYL_FUZZ_LOG") != nullptr;
  return on;
}

// What an export returned, when the log is kept.
int64_t traced(const char* name, int64_t result) {
  if (logging()) std::fprintf(stderr, "%s = 0x%llx\n", name, static_cast<long long>(result));
  return result;
}

// Memory that lives until the end of the input: the library may keep pointers into it until then.
class Arena {
 public:
  template <typename T>
  T* make(size_t count = 1) {
    blocks_.emplace_back(std::max<size_t>(count * sizeof(T), 1) + alignof(std::max_align_t));
    void* start = blocks_.back().data();
    size_t space = blocks_.back().size();
    return static_cast<T*>(std::align(alignof(std::max_align_t), count * sizeof(T), start, space));
  }

  uint8_t* bytes(size_t count) { return make<uint8_t>(count); }

 private:
  std::deque<std::vector<uint8_t>> blocks_;
};

// Two bytes a sample and `extra` bytes more, kept within int32_t for any width.
int32_t pitchOf(int32_t width, int extra) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{width} * 2 + extra, -INT32_MAX, INT32_MAX));
}

struct Instance {
  void* handle = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t* baseIndex = nullptr;  // where a capture may report its base frame
  // For an instance that outlives the input: its frames, so that a slot that a later input does
  // not fill again still points at live memory.
  std::array<std::vector<uint16_t>, QEN_ZEPHYL_MAX_FRAMES>* planes = nullptr;
};

// Starting an instance for bursts takes long, so captures mostly go to instances that are kept
// for the whole process, one for each state and size.
struct WarmInstance {
  Instance instance;
  int32_t baseIndex = -1;
  std::array<std::vector<uint16_t>, QEN_ZEPHYL_MAX_FRAMES> planes;
};

// Kept at once; beyond these the oldest is released, or a long replay would run out of memory.
constexpr size_t kWarmInstances = 6;

Instance& warmInstance(int32_t state, int32_t width, int32_t height) {
  using Key = std::tuple<int32_t, int32_t, int32_t>;
  // Never destroyed: the instances stay in use until the process ends.
  static auto* kept = new std::map<Key, std::unique_ptr<WarmInstance>>;
  static auto* oldestFirst = new std::deque<Key>;
  const Key key{state, width, height};
  if (!kept->contains(key) && oldestFirst->size() == kWarmInstances) {
    Instance& oldest = kept->at(oldestFirst->front())->instance;
    QEN_ZEPHYL_PostProcess(oldest.handle);
    if (oldest.handle) QEN_ZEPHYL_Uninit(&oldest.handle);
    kept->erase(oldestFirst->front());
    oldestFirst->pop_front();
  }
  std::unique_ptr<WarmInstance>& warm = (*kept)[key];
  if (!warm) {
    oldestFirst->push_back(key);
    warm = std::make_unique<WarmInstance>();
    Instance& instance = warm->instance;
    instance.width = width;
    instance.height = height;
    instance.baseIndex = &warm->baseIndex;
    instance.planes = &warm->planes;
    for (auto& plane : warm->planes) plane.resize(size_t(width) * height);
    if (QEN_ZEPHYL_Init(&instance.handle, QEN_ZEPHYL_CAMERA_MODE_NIGHT, state, width, height,
                        logging() ? 1 : 0) == QEN_ZEPHYL_OK) {
      QEN_ZEPHYL_PreProcess(instance.handle);
    }
  }
  return warm->instance;
}

// The camera record's numbers, by index: each field, or one entry of an array.
constexpr int kRecordFields = 10;
void setRecordField(RawInfo& raw, int field, float value, int32_t whole) {
  switch (field) {
    case 0:
      raw.fShutter *= value;
      break;
    case 1:
      raw.fSensorGain = raw.fTotalGain = value;
      break;
    case 2:
      raw.fIspGain = value;
      break;
    case 3:
      raw.fAdrcGain = value;
      break;
    case 4:
      std::fill_n(raw.fWbGains, 4, value);
      break;
    case 5:
      raw.fWbGains[static_cast<uint32_t>(whole) % 4] = value;
      break;
    case 6:
      for (auto& channel : raw.fLensShadingTable)
        std::fill_n(channel, QEN_ZEPHYL_LSC_CAPACITY, value);
      break;
    case 7:
      raw.fLensShadingTable[static_cast<uint32_t>(whole) % 4]
                           [static_cast<uint32_t>(whole) %
                            (QEN_ZEPHYL_LSC_WIDTH * QEN_ZEPHYL_LSC_HEIGHT)] = value;
      break;
    case 8:
      raw.fTotalGain = value;
      break;
    default:
      raw.lLuxIndex = whole;
      break;
  }
}

class Run;

// What a callback that calls back into the library plays, and where: slot 0 stands for the
// capturing instance, slot 1 is another instance of the input that plays the capture.
struct Reentry {
  std::mutex mutex;                           // the callback may come from several threads at once
  std::vector<std::vector<uint8_t>> scripts;  // one for each call, from the last
  Run* outer = nullptr;
  void* capturing = nullptr;
  Instance* other = nullptr;
  long answer = 0;  // once the scripts are played
};

constexpr int kCallbackSteps = 3;  // at most, per call of the callback

class Run {
 public:
  Run(const uint8_t* data, size_t size) : script_(data, size), arena_(ownArena_) {
    for (int i = 0; i < kSlots; ++i) instances_[i] = &own_[i];
  }

  // Steps played inside a capture's callback, in the memory of the input that plays the capture,
  // which outlives them: the library may keep pointers into it.
  Run(const std::vector<uint8_t>& script, Reentry& reentry, Arena& arena)
      : script_(script.data(), script.size()),
        arena_(arena),
        capturing_(reentry.capturing),
        insideCallback_(true) {
    own_[0].handle = reentry.capturing;
    instances_[0] = &own_[0];
    instances_[1] = reentry.other;
  }

  ~Run() {
    for (Instance& instance : own_) {
      // The capturing instance is the outer input's, and stays.
      if (instance.handle == capturing_) continue;
      QEN_ZEPHYL_PostProcess(instance.handle);
      if (instance.handle) QEN_ZEPHYL_Uninit(&instance.handle);
    }
    for (const std::string& variable : setVariables_) unsetenv(variable.c_str());
  }

  void play(int steps = kSteps) {
    for (int step = 0; step < steps && !script_.done(); ++step) playStep();
  }

 private:
  Instance& instance() {
    const uint8_t slot = script_.byte();
    return forced_ ? *forced_ : *instances_[slot % kSlots];
  }

  // A handle as a careless caller might pass it: its own, null, or one already given back.
  void* handle() {
    const uint8_t kind = script_.byte();
    if (kind % 8 == 7) return nullptr;
    return instances_[kind % kSlots]->handle;
  }

  void playStep() {
    switch (script_.byte() % 15) {
      case 0:
        QEN_ZEPHYL_LoadBin(script_.flag() ? this : nullptr, script_.pick(kIntegers));
        break;
      case 1:
        init();
        break;
      case 2:
        QEN_ZEPHYL_PreProcess(handle());
        break;
      case 3:
        QEN_ZEPHYL_SetInputMode(handle(), script_.pick(kIntegers));
        break;
      case 4:
        addFrame();
        break;
      case 5:
        addBurst();
        break;
      case 6:
        process();
        break;
      case 7:
        correctImage();
        break;
      case 8:
        baseFrame();
        break;
      case 9:
        QEN_ZEPHYL_GetBaseFrameIndex();
        break;
      case 10:
        QEN_ZEPHYL_PostProcess(handle());
        break;
      case 11:
        uninit();
        break;
      case 12:
        (void)QEN_ZEPHYL_GetVersion()->version[0];
        break;
      case 13:
        // The environment is not for threads to change while others read it.
        if (!insideCallback_) setProperty();
        break;
      default:
        wholeCapture();
        break;
    }
  }

  void init() {
    Instance& target = instance();
    if (target.handle) QEN_ZEPHYL_Uninit(&target.handle);
    target.width = script_.pick(kSides);
    target.height = script_.pick(kSides);
    const int32_t mode = script_.pick(kModes);
    const int32_t state = script_.pick(kStates);
    QEN_ZEPHYL_Init(&target.handle, mode, state, target.width, target.height,
                    script_.pick(kIntegers));
  }

  void uninit() {
    if (script_.byte() % 8 == 7) {
      QEN_ZEPHYL_Uninit(nullptr);
      return;
    }
    Instance& target = instance();
    QEN_ZEPHYL_Uninit(&target.handle);
  }

  void setProperty() {
    const Property& property = kProperties[script_.byte() % std::size(kProperties)];
    const std::string variable = platform::propertyVariable(property.name);
    const uint8_t choice = script_.byte();
    if (choice % 4 == 3) {
      unsetenv(variable.c_str());
    } else {
      setenv(variable.c_str(), property.values[choice % property.values.size()], 1);
      setVariables_.push_back(variable);
    }
  }

  // ---- Records ------------------------------------------------------------------------------

  // A float of any size and sign: a listed one, a power of ten from the denormals to the largest,
  // or any bits at all.
  float anyFloat() {
    switch (script_.byte() % 4) {
      case 0:
        return script_.raw<float>();
      case 1: {
        const auto power = static_cast<float>(std::pow(10.0, script_.range(-45, 38)));
        return script_.flag() ? -power : power;
      }
      default:
        return script_.pick(kFloats);
    }
  }

  // A sensible size, mostly the instance's own, now and then any.
  void frameSize(const Instance& owner, int32_t& width, int32_t& height) {
    const uint8_t kind = script_.byte();
    if (kind % 4 != 3 && owner.width > 0 && owner.height > 0 && owner.width <= kLargestFrame &&
        owner.height <= kLargestFrame) {
      width = owner.width;
      height = owner.height;
    } else {
      width = script_.pick(kSides);
      height = script_.pick(kSides);
    }
  }

  // A RAW plane of that size, filled as an awkward scene would fill it.
  OvraImage rawImage(int32_t width, int32_t height) {
    OvraImage image = {};
    image.u32PixelArrayFormat = script_.pick(kFormats);
    image.i32Width = width;
    image.i32Height = height;
    const uint8_t pitchKind = script_.byte();
    image.pi32Pitch[0] = pitchKind % 8 == 1   ? pitchOf(width, 2)
                         : pitchKind % 8 == 2 ? pitchOf(width, -2)
                         : pitchKind % 8 == 3 ? -pitchOf(width, 0)
                                              : pitchOf(width, 0);
    const int rows = std::clamp(height, 0, kLargestFrame + 2);
    const int rowBytes = std::clamp(std::abs(image.pi32Pitch[0]), 0, 2 * (kLargestFrame + 2) + 4);
    if (width > kLargestFrame + 2 || height > kLargestFrame + 2) {
      // Too large to hold honestly: the plane stays null, which the library must refuse too.
      return image;
    }
    const size_t bytes = static_cast<size_t>(rows) * rowBytes + 2;
    uint8_t* plane = arena_.bytes(bytes);
    fillSamples(reinterpret_cast<uint16_t*>(plane), bytes / 2, image.u32PixelArrayFormat);
    const uint8_t planeKind = script_.byte();
    image.ppu8Plane[0] = planeKind % 16 == 15 ? nullptr : planeKind % 16 == 14 ? plane + 1 : plane;
    return image;
  }

  void fillSamples(uint16_t* samples, size_t count, uint32_t format) {
    const uint8_t kind = script_.byte() % 7;
    fillSamples(samples, count, format, kind, script_.raw<uint16_t>() + 1u);
  }

  // Black, clipped, above the bit depth, any value, noise, flat, or a gradient.
  static void fillSamples(uint16_t* samples, size_t count, uint32_t format, int kind,
                          uint32_t seed) {
    const int depth = format >= OVRA_PAF_RAW16 && format < OVRA_PAF_RAW16 + 4   ? 16
                      : format >= OVRA_PAF_RAW14 && format < OVRA_PAF_RAW14 + 4 ? 14
                      : format >= OVRA_PAF_RAW12 && format < OVRA_PAF_RAW12 + 4 ? 12
                                                                                : 10;
    const uint16_t white = static_cast<uint16_t>((1u << depth) - 1);
    for (size_t i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      switch (kind) {
        case 0:
          samples[i] = 0;
          break;  // black
        case 1:
          samples[i] = white;
          break;  // clipped
        case 2:
          samples[i] = 0xFFFF;
          break;  // above the depth
        case 3:
          samples[i] = static_cast<uint16_t>(seed >> 16);
          break;  // any value
        case 4:
          samples[i] = static_cast<uint16_t>((seed >> 16) & white);
          break;  // noise
        case 5:
          samples[i] = static_cast<uint16_t>(white / 4);
          break;  // flat
        default:  // a gradient with some noise
          samples[i] = static_cast<uint16_t>(((i * 7) % white + ((seed >> 24) & 15)) & white);
          break;
      }
    }
  }

  void fillRawInfo(RawInfo& raw) {
    raw = {};
    const uint8_t kind = script_.byte();
    const bool plain = kind % 2 == 0;  // sensible values, so that checks further on are reached
    for (int i = 0; i < 4; ++i) {
      raw.lBlackLevel[i] = plain ? 64 : script_.pick(kIntegers);
      raw.fWbGains[i] = plain ? (i == 0 ? 2.0f : i == 3 ? 1.6f : 1.0f) : anyFloat();
    }
    raw.fShutter = plain ? 64 : anyFloat();
    raw.fSensorGain = plain ? 4 : anyFloat();
    raw.fIspGain = plain ? 1 : anyFloat();
    raw.fTotalGain = plain ? 4 : anyFloat();
    raw.lLuxIndex = plain ? 400 : script_.pick(kIntegers);
    raw.lExpIndex = script_.pick(kIntegers);
    raw.fAdrcGain = plain ? 1 : anyFloat();
    raw.bEnableLSC = script_.flag() ? 1 : script_.pick(kIntegers);
    for (int32_t& length : raw.nLscChannelLength) {
      length = plain ? QEN_ZEPHYL_LSC_WIDTH * QEN_ZEPHYL_LSC_HEIGHT : script_.pick(kIntegers);
    }
    const uint8_t table = script_.byte() % 4;
    for (int c = 0; c < 4; ++c) {
      for (int i = 0; i < QEN_ZEPHYL_LSC_CAPACITY; ++i) {
        raw.fLensShadingTable[c][i] = table == 0   ? 1.0f + 0.001f * static_cast<float>(i % 221)
                                      : table == 1 ? 0.0f  // empty: read as all 1.0
                                                   : 1.5f;
      }
    }
    if (table == 3) {  // a few hostile entries
      for (int n = script_.range(1, 4); n > 0; --n) {
        const int c = script_.byte() % 4;
        const int i = script_.raw<uint16_t>() % QEN_ZEPHYL_LSC_CAPACITY;
        raw.fLensShadingTable[c][i] = anyFloat();
      }
    }
  }

  // An output of the size that the frames need, or of a hostile one, and its honest planes.
  void fillOutput(InputInfo& result, int32_t width, int32_t height) {
    result = {};
    result.ImgNum = 1;
    OvraImage& out = result.InputImages[0];
    const uint8_t kind = script_.byte();
    out.i32Width = kind % 4 == 3 ? script_.pick(kSides)
                                 : width + (kind % 8 == 1 && width < kLargestFrame ? 2 : 0);
    out.i32Height = kind % 4 == 3 ? script_.pick(kSides) : height;
    for (int p = 0; p < 2; ++p) {
      const uint8_t pitch = script_.byte() % 8;
      // 320 more: rows of 512 bytes at 96 wide, whose planes end on a page.
      out.pi32Pitch[p] = pitchOf(out.i32Width, pitch == 1   ? 32
                                               : pitch == 2 ? -2
                                               : pitch == 3 ? 1
                                               : pitch == 4 ? 320
                                                            : 0);
    }
    if (out.i32Width < 0 || out.i32Height < 0 || out.i32Width > kLargestFrame + 2 ||
        out.i32Height > kLargestFrame + 2) {
      return;
    }
    const size_t rows[2] = {static_cast<size_t>(out.i32Height),
                            static_cast<size_t>(out.i32Height + 1) / 2};
    for (int p = 0; p < 2; ++p) {
      const size_t bytes = rows[p] * static_cast<size_t>(std::max(out.pi32Pitch[p], 0)) + 2;
      uint8_t* plane = arena_.bytes(bytes);
      std::memset(plane, 0xAB, bytes);
      const uint8_t planeKind = script_.byte() % 16;
      out.ppu8Plane[p] = planeKind == 15 ? nullptr : planeKind == 14 ? plane + 1 : plane;
    }
  }

  // ---- Exports ------------------------------------------------------------------------------

  void addFrame() {
    Instance& owner = instance();
    int32_t width = 0, height = 0;
    frameSize(owner, width, height);
    RawInfo& raw = *arena_.make<RawInfo>();
    fillRawInfo(raw);
    InputInfo& input = *arena_.make<InputInfo>();
    input = {};
    input.i32CameraState = script_.pick(kStates);
    input.ImgNum = script_.pick(kFrameCounts);
    input.nCurIndex = script_.flag() ? script_.range(0, 21) : script_.pick(kIntegers);
    input.InputImages[0] = rawImage(width, height);
    input.InputImagesEV[0] = script_.flag() ? script_.pick(kEvs) : anyFloat();
    input.i32InputFd[0] = script_.flag() ? -1 : script_.pick(kIntegers);
    QEN_ZEPHYL_AddOneInputInfo(script_.byte() % 16 == 15 ? nullptr : owner.handle,
                               script_.byte() % 16 == 15 ? nullptr : &raw,
                               script_.byte() % 16 == 15 ? nullptr : &input);
  }

  // A burst that the library could develop: one size, pattern and depth, gains that follow the
  // EVs, most frames in the brightest level. The script may still spoil one of its values.
  void addBurst() {
    Instance& owner = instance();
    if (!owner.handle) return;
    static constexpr float kLevels[][3] = {{-4, -2, 0}, {-2, 0, 0}, {-3, -1, 0}, {-6, -3, 0}};
    const float* levels = kLevels[script_.byte() % std::size(kLevels)];
    const int count = script_.range(QEN_ZEPHYL_MIN_FRAMES, QEN_ZEPHYL_MAX_FRAMES);
    const int32_t state =
        script_.flag() ? QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE : QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
    const uint32_t format = OVRA_PAF_RAW10 + script_.byte() % 4;
    const int spoiled = script_.flag() ? script_.range(0, count - 1) : -1;
    // A value far from any camera's, on every frame alike so that the exposures still agree.
    const int uniformField = script_.flag() ? script_.byte() % kRecordFields : -1;
    const float uniformValue = uniformField >= 0 ? anyFloat() : 0;
    const int32_t uniformWhole = uniformField >= 0 ? script_.pick(kIntegers) : 0;
    // 0: a scene that the frames agree on; else the same awkward content in every frame.
    const int content = script_.byte() % 8;
    int32_t width = owner.width, height = owner.height;
    if (width <= 0 || height <= 0 || width > kLargestFrame || height > kLargestFrame) return;

    for (int frame = 0; frame < count; ++frame) {
      const float ev = frame == 0 ? levels[0] : frame < 3 ? levels[1] : levels[2];
      RawInfo& raw = *arena_.make<RawInfo>();
      raw = {};
      for (int i = 0; i < 4; ++i) {
        raw.lBlackLevel[i] = 64;
        raw.fWbGains[i] = i == 0 ? 1.9f : i == 3 ? 1.7f : 1.0f;
      }
      raw.fShutter = 64 * std::exp2(ev);
      raw.fSensorGain = raw.fTotalGain = 8;
      raw.fIspGain = raw.fAdrcGain = 1;
      raw.lLuxIndex = 400;
      raw.bEnableLSC = 1;
      for (int c = 0; c < 4; ++c) {
        raw.nLscChannelLength[c] = QEN_ZEPHYL_LSC_WIDTH * QEN_ZEPHYL_LSC_HEIGHT;
        std::fill_n(raw.fLensShadingTable[c], raw.nLscChannelLength[c], 1.2f);
      }
      if (uniformField >= 0) setRecordField(raw, uniformField, uniformValue, uniformWhole);
      InputInfo& input = *arena_.make<InputInfo>();
      input = {};
      input.i32CameraState = state;
      input.ImgNum = count;
      input.nCurIndex = frame;
      input.InputImagesEV[0] = ev;
      input.i32InputFd[0] = -1;
      OvraImage& image = input.InputImages[0];
      uint8_t* memory = owner.planes ? reinterpret_cast<uint8_t*>((*owner.planes)[frame].data())
                                     : arena_.bytes(size_t(width) * height * 2);
      image = {format, width, height, {memory}, {width * 2}};
      const size_t samples = size_t(width) * height;
      auto* plane = reinterpret_cast<uint16_t*>(image.ppu8Plane[0]);
      uint32_t seed = 12345u + static_cast<uint32_t>(frame);
      for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t x = i % size_t(width), y = i / size_t(width);
        const float light = 64 + 400 * std::exp2(ev) * float((x / 8 + y / 8) % 3);
        plane[i] = static_cast<uint16_t>(std::min(1023.0f, light + float((seed >> 24) & 7)));
      }
      if (content != 0) fillSamples(plane, samples, format, content - 1, 99u + unsigned(frame));
      if (frame == spoiled) {
        switch (script_.byte() % 8) {
          case 0:
            input.InputImagesEV[0] = script_.flag() ? script_.pick(kEvs) : anyFloat();
            break;
          case 1:
            image.u32PixelArrayFormat = script_.pick(kFormats);
            break;
          case 2:
            raw.lBlackLevel[script_.byte() % 4] = script_.pick(kIntegers);
            break;
          case 3:
            fillSamples(plane, samples, OVRA_PAF_RAW16);
            break;
          default: {
            const int field = script_.byte() % kRecordFields;
            const float value = anyFloat();
            setRecordField(raw, field, value, script_.pick(kIntegers));
            break;
          }
        }
      }
      traced("AddOneInputInfo", QEN_ZEPHYL_AddOneInputInfo(owner.handle, &raw, &input));
    }
  }

  static long continueCapture(long, long, void*) { return 0; }
  // Plays a few steps of its own, on this instance and another, from inside the capture.
  static long callBack(long, long, void* userData) {
    Reentry& plan = *static_cast<Reentry*>(static_cast<ProcessUserData*>(userData)->pContext);
    const std::lock_guard lock(plan.mutex);
    if (plan.scripts.empty()) return plan.answer;
    {
      Run nested(plan.scripts.back(), plan, plan.outer->arena_);
      nested.play(kCallbackSteps);
    }
    plan.scripts.pop_back();
    return 0;
  }
  static long cancelCapture(long, long, void*) { return MERR_USER_CANCEL; }
  static long strangeAnswer(long, long, void*) { return -7; }
  // Counts down in the user record's context and cancels when it reaches zero.
  static long cancelLater(long, long, void* userData) {
    auto* record = static_cast<ProcessUserData*>(userData);
    if (!record) return MERR_USER_CANCEL;
    auto* countdown = static_cast<int*>(record->pContext);
    // The callback may come from any thread.
    return __atomic_sub_fetch(countdown, 1, __ATOMIC_RELAXED) <= 0 ? MERR_USER_CANCEL : 0;
  }

  // Faces of a frame of that size: listed edges, or small ones anywhere in it and just beyond.
  const SrcFaceInfo* faces(int32_t frameWidth, int32_t frameHeight) {
    const uint8_t kind = script_.byte() % 5;
    if (kind == 0) return nullptr;
    if (kind == 4) {
      auto* info = arena_.make<SrcFaceInfo>();
      *info = {};
      info->i32FaceNum = script_.range(1, 5);
      static constexpr int32_t kOrientations[] = {0, 90, 180, 270, 1, 2, 4, 8, 360};
      info->i32FaceOrientation = script_.pick(kOrientations);
      const int width = std::clamp(frameWidth, 0, kLargestFrame + 2);
      const int height = std::clamp(frameHeight, 0, kLargestFrame + 2);
      auto* rects = arena_.make<OvraRect>(static_cast<size_t>(info->i32FaceNum));
      for (int i = 0; i < info->i32FaceNum; ++i) {
        const int x = script_.range(0, width + 1), y = script_.range(0, height + 1);
        const int w = script_.range(0, 9), h = script_.flag() ? w : script_.range(0, 9);
        rects[i] = {x, y, x + w, y + h};
      }
      info->pFaceRects = rects;
      return info;
    }
    auto* info = arena_.make<SrcFaceInfo>();
    *info = {};
    static constexpr int32_t kCounts[] = {1, 0, 2, 4, 5, -1, 16, 64};
    info->i32FaceNum = script_.pick(kCounts);
    static constexpr int32_t kOrientations[] = {0, 90, 180, 270, 1, 2, 4, 8, 45, -90};
    info->i32FaceOrientation = script_.pick(kOrientations);
    if (kind == 1) return info;  // faces claimed, no rectangles
    const int count = std::clamp(info->i32FaceNum, 0, 64);
    auto* rects = arena_.make<OvraRect>(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      static constexpr int32_t kEdges[] = {0, 4, 8, 16, 32, 64, 96, -8, 1000, INT32_MAX, INT32_MIN};
      rects[i] = {script_.pick(kEdges), script_.pick(kEdges), script_.pick(kEdges),
                  script_.pick(kEdges)};
    }
    info->pFaceRects = rects;
    return info;
  }

  const OuterEffectParam* effect() {
    if (script_.byte() % 3 == 0) return nullptr;
    auto* param = arena_.make<OuterEffectParam>();
    *param = {};
    param->i32MagicNumber =
        script_.byte() % 4 == 0 ? 0x1234u : QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER;
    static constexpr int32_t kLooks[] = {0,    50,    100,       -100,      101, -101,
                                         1000, -1000, INT32_MAX, INT32_MIN, 25,  10};
    for (int32_t* field :
         {&param->lBrightness, &param->lCurveShadow, &param->lCurveMid, &param->lCurveHighlight,
          &param->lCurveContrast, &param->lToneContrast, &param->lToneLength, &param->lPurelux,
          &param->lPureluxPortrait, &param->lPureluxFace, &param->lSharpness, &param->lEVBase}) {
      *field = script_.pick(kLooks);
    }
    return param;
  }

  // A zero byte gives what a camera would pass, so that short scripts go far.
  const CameraInfo* camera() {
    const uint8_t kind = script_.byte() % 8;
    if (kind == 7) return nullptr;
    auto* info = arena_.make<CameraInfo>();
    *info = {};
    if (kind == 1) return info;  // no matrix: the identity
    auto* matrix = arena_.make<float>(9);
    for (int i = 0; i < 9; ++i) {
      matrix[i] = kind != 2 ? (i % 4 == 0 ? 1.5f : -0.25f) : anyFloat();
    }
    info->pCCM = matrix;
    return info;
  }

  void process() {
    Instance& owner = instance();
    const SrcFaceInfo* faceInfo = faces(owner.width, owner.height);
    const CameraInfo* cameraInfo = camera();
    InputInfo& result = *arena_.make<InputInfo>();
    int32_t width = 0, height = 0;
    frameSize(owner, width, height);
    fillOutput(result, width, height);
    const OuterEffectParam* look = effect();
    int32_t* rect = script_.byte() % 16 == 15 ? nullptr : arena_.make<int32_t>(4);

    ProcessCallback callback = nullptr;
    void* userData = nullptr;
    switch (script_.byte() % 8) {
      case 1:
        callback = continueCapture;
        break;
      case 6:
      case 7: {
        if (insideCallback_) break;  // one level of calls back is enough
        Reentry& plan = reentries_.emplace_back();
        plan.outer = this;
        plan.capturing = owner.handle;
        // Another instance of this input: the slot that does not capture.
        plan.other = &owner == instances_[0]   ? instances_[1]
                     : &owner == instances_[1] ? instances_[0]
                                               : instances_[script_.byte() % kSlots];
        for (int calls = script_.range(1, 3); calls > 0; --calls) {
          plan.scripts.push_back(script_.take(script_.range(4, 64)));
        }
        plan.answer = script_.byte() % 4 == 3 ? MERR_USER_CANCEL : 0;
        auto* record = arena_.make<ProcessUserData>();
        *record = {&plan, nullptr, nullptr};
        userData = record;
        callback = callBack;
        break;
      }
      case 2:
        callback = cancelCapture;
        break;
      case 3:
        callback = strangeAnswer;
        break;
      case 4:
      case 5: {
        callback = cancelLater;
        auto* countdown = arena_.make<int>();
        *countdown = script_.range(1, 12);
        auto* record = arena_.make<ProcessUserData>();
        *record = {countdown, nullptr, nullptr};
        if (!owner.baseIndex) owner.baseIndex = arena_.make<int32_t>();
        if (script_.flag()) record->lreserved1 = owner.baseIndex;
        userData = record;
        break;
      }
      default:
        break;
    }
    static constexpr int32_t kSceneModes[] = {0, 5, 1, -1, 100};
    static constexpr int32_t kRotations[] = {0, 90, 180, 270, 45, -90, 360};
    static constexpr int32_t kRefs[] = {-1, 3, 0, 1, 7, 19, 20, -2, INT32_MAX};
    const int32_t scene = script_.pick(kSceneModes);
    const int32_t compensation = script_.pick(kIntegers);
    const int32_t rotation = script_.pick(kRotations);
    const int32_t ref = script_.pick(kRefs);
    traced("Process", QEN_ZEPHYL_Process(owner.handle, faceInfo, cameraInfo,
                                         script_.byte() % 16 == 15 ? nullptr : &result, look, scene,
                                         rect, callback, userData, compensation, rotation, ref));
  }

  void correctImage() {
    Instance& owner = instance();
    int32_t width = 0, height = 0;
    frameSize(owner, width, height);
    RawInfo& raw = *arena_.make<RawInfo>();
    fillRawInfo(raw);
    InputInfo& input = *arena_.make<InputInfo>();
    input = {};
    input.ImgNum = 1;
    input.InputImages[0] = rawImage(width, height);
    input.InputImagesEV[0] = script_.pick(kEvs);
    input.i32InputFd[0] = -1;
    InputInfo& result = *arena_.make<InputInfo>();
    fillOutput(result, width, height);
    const CameraInfo* cameraInfo = camera();
    void* target = script_.byte() % 8 == 7 ? nullptr : owner.handle;
    traced("CorrectImage",
           QEN_ZEPHYL_CorrectImage(target, script_.byte() % 16 == 15 ? nullptr : &raw, cameraInfo,
                                   script_.byte() % 16 == 15 ? nullptr : &input,
                                   script_.byte() % 16 == 15 ? nullptr : &result));
  }

  void baseFrame() {
    InputInfo& burst = *arena_.make<InputInfo>();
    burst = {};
    auto* records = arena_.make<RawInfo>(QEN_ZEPHYL_MAX_FRAMES);
    burst.i32CameraState = script_.pick(kStates);
    burst.ImgNum = script_.pick(kFrameCounts);
    burst.nCurIndex = script_.pick(kIntegers);
    int32_t width = script_.pick(kSides), height = script_.pick(kSides);
    if (script_.flag()) width = height = 32;
    const int frames = std::clamp<int32_t>(burst.ImgNum, 0, QEN_ZEPHYL_MAX_FRAMES);
    for (int i = 0; i < frames; ++i) {
      burst.InputImages[i] = rawImage(width, height);
      burst.InputImagesEV[i] = i == 0 ? -4 : i < 3 ? -2 : 0;
      burst.i32InputFd[i] = -1;
      fillRawInfo(records[i]);
    }
    if (script_.flag())
      burst.InputImagesEV[script_.byte() % QEN_ZEPHYL_MAX_FRAMES] = script_.pick(kEvs);
    const SrcFaceInfo* faceInfo = faces(width, height);
    int32_t* ref = script_.byte() % 8 == 7 ? nullptr : arena_.make<int32_t>();
    int32_t* deleted = script_.flag() ? nullptr : arena_.make<int32_t>();
    QEN_ZEPHYL_GetBaseFrameIndexV3(
        script_.byte() % 16 == 15 ? nullptr : &burst, script_.byte() % 16 == 15 ? nullptr : records,
        faceInfo, script_.pick(kIntegers), script_.pick(kIntegers), ref, script_.pick(kIntegers),
        script_.pick(kModes), script_.pick(kStates), deleted, nullptr, nullptr);
  }

  // A burst and Process in one step, on a new instance or a kept one, so that short inputs reach
  // a capture.
  void wholeCapture() {
    // The tile fusion merges frames of 146 a side or more only; smaller ones take another way.
    static constexpr int32_t kCaptureSides[] = {160, 144, 64, 96, 128, 80, 32};
    static constexpr int32_t kCaptureStates[] = {QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                                                 QEN_ZEPHYL_CAMERA_STATE_LINEAR,
                                                 QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE};
    const uint8_t kind = script_.byte();
    const int32_t width = script_.choose(kCaptureSides);
    const int32_t height = script_.choose(kCaptureSides);
    const int32_t state = script_.choose(kCaptureStates);
    Instance* target = nullptr;
    // Kept instances are made only while no property is set, which would shape them for good, and
    // not from a callback, which must not release one that captures.
    if (kind % 4 != 3 && setVariables_.empty() && !insideCallback_) {
      target = &warmInstance(state, width, height);
    } else {
      target = instances_[kind % kSlots];
      if (target->handle) QEN_ZEPHYL_Uninit(&target->handle);
      target->width = width;
      target->height = height;
      if (QEN_ZEPHYL_Init(&target->handle, QEN_ZEPHYL_CAMERA_MODE_NIGHT, state, width, height, 0) !=
              QEN_ZEPHYL_OK ||
          QEN_ZEPHYL_PreProcess(target->handle) != QEN_ZEPHYL_OK) {
        return;
      }
    }
    if (!target->handle) return;
    QEN_ZEPHYL_SetInputMode(target->handle, script_.byte() % 2);
    forced_ = target;
    addBurst();
    process();
    forced_ = nullptr;
  }

  Script script_;
  Arena ownArena_;
  Arena& arena_;
  std::array<Instance, kSlots> own_ = {};
  std::array<Instance*, kSlots> instances_ = {};  // own, or in a callback partly the outer input's
  std::vector<std::string> setVariables_;
  Instance* forced_ = nullptr;  // the instance of the step, when the script does not choose
  std::deque<Reentry> reentries_;
  void* capturing_ = nullptr;  // in a callback: the instance that captures, which is not ours
  bool insideCallback_ = false;
};

}  // namespace

void setUp() {
  test::ensureTestRoot();
  // The log is formatted in every step but written nowhere: standard error would slow the run.
  // ZEPHYL_FUZZ_LOG=1 keeps it, to see why an input is refused.
  if (!logging()) {
    platform::setLogSink([](int, std::string_view, std::string_view) {});
  }
}

void playInput(const uint8_t* data, size_t size) {
  Run run(data, size);
  run.play();
}

}  // namespace zephyl::fuzz

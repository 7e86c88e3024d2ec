/*
 * Compares the frames of a burst pair by pair and reports the first pair whose shutter and gains
 * contradict their EVs. findExposureMismatch does the search with the caller's bounds and logs
 * nothing; check_input_exposure_setting runs it with fixed bounds and turns the finding into log
 * lines and a status.
 */
#include "pipeline/exposure_check.h"

#include <cmath>

#include "pipeline/burst_order.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

// The ratio makes this depend on the order: 130 against 100 differs (0.30), 100 against 130 does
// not (0.23).
bool differs(float a, float b) { return std::abs(1.0 - static_cast<double>(a / b)) > 0.25; }

float exposureOf(const _tag_RAWImage& frame) {
  return frame.sensorGain * frame.ispGain * frame.shutter;
}

std::optional<ExposureFault> compare(const _tag_RAWImage& a, const _tag_RAWImage& b, int inputMode,
                                     ExposureBounds bounds) {
  const float lumA = exposureOf(a), lumB = exposureOf(b);
  const float ratio = lumA / lumB;
  if (std::abs(a.ev - b.ev) < kLevelTolerance) {
    // Single settings are tested before their product, so the fault names the setting at fault.
    // Other modes may trade shutter for gain as long as the product agrees.
    if (inputMode == 0) {
      if (differs(a.shutter, b.shutter)) return ExposureFault::kShutter;
      if (differs(a.sensorGain, b.sensorGain)) return ExposureFault::kSensorGain;
      if (differs(a.ispGain, b.ispGain)) return ExposureFault::kIspGain;
    }
    if (std::abs(1.0 - static_cast<double>(ratio)) >= 0.25) return ExposureFault::kExposure;
  } else if (a.ev < b.ev) {
    // With a bound of 0.8, a darker frame at 0.85 of the brighter one's exposure is a fault, and
    // so is one at exactly 0.8.
    if (static_cast<double>(ratio) >= bounds.darker) return ExposureFault::kExposure;
  } else if (a.ev > b.ev) {
    if (static_cast<double>(ratio) <= bounds.brighter) return ExposureFault::kExposure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExposureMismatch> findExposureMismatch(const Frames& frames, int inputMode,
                                                     ExposureBounds bounds) {
  // Later frames vary fastest, so a fault is reported for the lowest first index. Fewer than two
  // frames always agree.
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t j = i + 1; j < frames.size(); ++j) {
      if (const auto fault = compare(frames[i], frames[j], inputMode, bounds)) {
        return ExposureMismatch{*fault, static_cast<int>(i), static_cast<int>(j),
                                exposureOf(frames[i]), exposureOf(frames[j])};
      }
    }
  }
  return std::nullopt;
}

Status check_input_exposure_setting(const Frames& frames, int inputMode) {
  const auto mismatch = findExposureMismatch(frames, inputMode, {0.8, 1.24});
  if (!mismatch) return kOk;
  const int i = mismatch->first, j = mismatch->second;
  switch (mismatch->fault) {
    case ExposureFault::kShutter:
      ZEPHYL_LOG_BAD_ARGUMENT("(input id:%d & %d) inconsistent shutter_time of same ev input!\n", i,
                              j);
      break;
    case ExposureFault::kSensorGain:
      ZEPHYL_LOG_BAD_ARGUMENT("(input id:%d & %d) inconsistent sensor_gain of same ev input!\n", i,
                              j);
      break;
    case ExposureFault::kIspGain:
      ZEPHYL_LOG_BAD_ARGUMENT("(input id:%d & %d) inconsistent digital_gain of same ev input!\n", i,
                              j);
      break;
    case ExposureFault::kExposure:
      ZEPHYL_LOG_BAD_ARGUMENT("(input id:%d & %d) shutter*gain not match with ev!\n", i, j);
      // Frames of one EV have no step between them to log.
      if (std::abs(frames[i].ev - frames[j].ev) >= kLevelTolerance) {
        const float lumI = mismatch->firstExposure, lumJ = mismatch->secondExposure;
        const bool darkerFirst = frames[i].ev < frames[j].ev;
        ZEPHYL_LOG_BAD_ARGUMENT(
            "flum[%d]:%.2f,flum[%d]:%.2f, ev step estimate:%f, dump ev step:%.2f\n", i, lumI, j,
            lumJ, std::log2(darkerFirst ? lumJ - lumI : lumI - lumJ),
            darkerFirst ? frames[j].ev - frames[i].ev : frames[i].ev - frames[j].ev);
      }
      break;
  }
  return kBadArgument;
}

}  // namespace zephyl

// What stands behind the caller's handle, and what all exports share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/api_log.h"
#include "imgcore/guard.h"
#include "runstate/globals.h"

namespace zephyl {

struct InstanceHandle {
  int32_t nCameraMode = 0;
  int32_t i32CameraState = 0;
  int32_t i32Width = 0;
  int32_t i32Height = 0;
  int32_t platformType = 0;
  void* pShareMem = nullptr;  // the work region, mapped from Init to Uninit
  uint64_t shareMemSize = 0;
  void* hShareMemMgr = nullptr;  // this and the pipeline live from PreProcess to PostProcess
  DuskweaveHandle* hAlgHandle = nullptr;
  std::unique_ptr<InputInfo> m_pInputInfo;  // the burst; a slot without a plane is empty
  RawInfo m_RawInfo[QEN_ZEPHYL_MAX_FRAMES] = {};
  bool m_bIsHardCopy = false;  // the burst's planes are our own copies
  bool m_bIsPureRAW = false;
  DUSKW_Param m_duskW_param;
  int32_t m_nNPUPowerLevel = 0;     // the DSP's clock level during a capture
  std::atomic<bool> inCall{false};  // an export is at work on this instance
};

// Holds a flag for one call: a call that finds it held already, because it came from the callback
// of a capture or from another thread, gets no hold and must change nothing.
class [[nodiscard]] CallHold {
 public:
  explicit CallHold(std::atomic<bool>& flag)
      : flag_(&flag), held_(!flag.exchange(true, std::memory_order_acquire)) {}
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;
  ~CallHold() {
    if (held_) flag_->store(false, std::memory_order_release);
  }

  explicit operator bool() const { return held_; }

  // For the call that destroys the flag with its instance.
  void forget() { held_ = false; }

 private:
  std::atomic<bool>* flag_;
  bool held_;
};

// The pipeline's run state is the process's: while one instance starts its pipeline or captures,
// no other may do either.
std::atomic<bool>& pipelineInUse();

// Logs that `call` found its instance, or the pipeline, at work, and returns kBadState.
Status refuseOverlap(const char* call);

// Null for a null handle, and for the placeholder that bypass hands out.
InstanceHandle* instanceOf(void* handle);

// In bypass every export skips its work. The property is read by LoadBin and Init only.
bool isBypassed();

// The frame of an export: its timer, and no exception beyond it.
template <typename Body>
int64_t runExport(const char* name, const Body& body) noexcept {
  const PerfTimer timer(name);
  return guarded([&]() -> int64_t { return body(); });
}

// The size of the work region in bytes. kBadArgument for a camera mode below 1.
Status GetMemSizesFromWidthHeight(int32_t cameraMode, int32_t width, int32_t height,
                                  uint64_t* size);

// Chooses the denoisers. kFailed for a camera mode that has none, which is no error.
Status SetParamByCameraMode(int32_t cameraMode, int32_t cameraState, DUSKW_Param* param);

// Between captures the DSP rests at a low clock level.
void restDspClock();

}  // namespace zephyl

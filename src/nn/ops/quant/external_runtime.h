// The OpEnv of an external sub-net layer: it hands the layer's sub-net, a blob in its first param,
// to a runtime outside the engine, loaded when the net is created and released with it. The HTP
// wrapper, the wrapped runtime and the session runtime are served; a runtime that is missing, or
// lacks a call it needs, leaves the layer not ready, which shows at forward.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/cpu_env.h"
#include "nn/ops/quant/external_subnet.h"

namespace zephyl::nn {

// The runtime types that a layer may name.
enum class RuntimeType : uint32_t { kSessionRuntime = 8, kWrappedRuntime = 9, kHtp = 10 };

// Where the runtimes' libraries are looked for; tests name doubles.
struct ExternalRuntimeNames {
  std::array<const char*, 3> sessionRuntime = {"libsnap_vndk.so", "libsnap_aidl.snap.samsung.so",
                                               "libsnap_hidl.snap.samsung.so"};
  std::array<const char*, 3> wrappedRuntime = {"libquendra_snpe_qc.so", "libquendra_snpe.so",
                                               "libquendra_qcsnpe.so"};
  const char* htp = "libquendra_qnnhtp.so";
};
ExternalRuntimeNames& externalRuntimeNames();

// The layer's state in the workspace: its first word points at the runtime's record, or is null.
struct ExternalRuntimeState {
  Unaligned<void*> engine;
  std::array<uint32_t, 8> reserved{};
};
static_assert(sizeof(ExternalRuntimeState) == 40);

struct QenN_ExtRuntimeEnv {
  static constexpr ClassId kClassId = 0x2C0;
  using Layer = QenN_ExternalSubnetLayer;

  ClassTag tag;
  WorkspaceOffset scratch;  // the state
  // Set once init has emptied the state: before that the workspace holds whatever the caller
  // left there, and a release after an earlier layer's failed init must not read it.
  uint32_t stateEmptied = 0;
  std::array<uint32_t, 7> reserved{};

  // Empties the state, which the net's first create may find holding anything.
  Result init(const Op<Layer>& op);
  // Frees what the state holds; also after a failed or missing start.
  void uninit(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
  // Loads the runtime and builds its model; the family calls it for the first such layer.
  Result openRuntime(const Op<Layer>& op, const QenN_OptionBlock* option);

  auto runWords() { return std::tie(stateEmptied); }
};
static_assert(sizeof(QenN_ExtRuntimeEnv) == 40);

extern const OpEnvClass kExtRuntimeEnvClass;

}  // namespace zephyl::nn

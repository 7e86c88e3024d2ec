// The wrapped runtime as a library of ours: its model is a CPU net of this engine (cpu_model.h).
// It records the names and settings it was given, counts configurations, and can be built
// without its release, configure or run entry point, to play a runtime that lacks one.
#include <cstdint>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "nn/core/net.h"

using zephyl::nn::doubles::CpuModel;

namespace {

struct Descriptor {
  uint32_t shape[3];
  uint32_t byteLength;
  void* data;
  uint32_t elementSize;
  uint32_t zero;
};
static_assert(sizeof(Descriptor) == 32);

struct NameList {
  const char* const* names;
  uint32_t count;
};
struct ModelRecord {
  const void* data;
  uint32_t length;
  const char* name;
};
struct Settings {
  uint32_t level;
  uint32_t runtimeCode;
  uint32_t inputType;
};

int live = 0;
int configured = 0;
Settings lastSettings{};
std::string lastNames;

}  // namespace

#define EXPORT extern "C" [[gnu::visibility("default")]]

EXPORT int snpe_double_live() { return live; }
EXPORT int snpe_double_configured() { return configured; }
EXPORT uint32_t snpe_double_runtime_code() { return lastSettings.runtimeCode; }
EXPORT uint32_t snpe_double_input_type() { return lastSettings.inputType; }
EXPORT uint32_t snpe_double_level() { return lastSettings.level; }
EXPORT const char* snpe_double_names() { return lastNames.c_str(); }

EXPORT int B0A6DEA70A4643869CAEB6391855B1EF(void** handle, NameList inputs, NameList outputs,
                                            ModelRecord model, Settings settings, int /*last*/) {
  if (handle == nullptr) return 2;
  lastSettings = settings;
  lastNames = std::string(model.name) + ":";
  for (uint32_t i = 0; i < inputs.count; ++i) lastNames += std::string(" ") + inputs.names[i];
  lastNames += " ->";
  for (uint32_t i = 0; i < outputs.count; ++i) lastNames += std::string(" ") + outputs.names[i];
  *handle = CpuModel::open(model.data, model.length).release();
  if (*handle == nullptr) return 2;
  ++live;
  return 0;
}

#ifndef WITHOUT_CONFIGURE
// Counted only when called as the layer calls it: (model, 1, 0, inputs, 0, outputs) of the model's
// own counts.
EXPORT int C4A6A7FBA098420BA461065FEDF43E63(void* handle, int a, int b, uint32_t inputs, int c,
                                            uint32_t outputs) {
  const auto* model = static_cast<const CpuModel*>(handle);
  if (model == nullptr || a != 1 || b != 0 || c != 0) return 2;
  const auto& layers = reinterpret_cast<const zephyl::nn::QenN_Net*>(model->image.data())->layers;
  if (inputs != layers.inputs.count || outputs != layers.outputs.count) return 2;
  ++configured;
  return 0;
}
#endif

#ifndef WITHOUT_RUN
EXPORT int D6A495F404A04EDB906A9243F4D49879(void* handle, const Descriptor* inputs,
                                            uint32_t inputCount, const Descriptor* outputs,
                                            uint32_t outputCount, int /*last*/) {
  if (handle == nullptr) return 2;
  return static_cast<CpuModel*>(handle)->run(inputs, inputCount, outputs, outputCount);
}
#endif

#ifndef WITHOUT_RELEASE
EXPORT int EB1B1FF2CCA143E2A31C241083230A18(void* handle) {
  if (handle == nullptr) return 0;
  delete static_cast<CpuModel*>(handle);
  --live;
  return 0;
}
#endif

// The HTP wrapper as a library of ours: a model is a CPU net of this engine (cpu_model.h), and a
// run binds the descriptors' memory as the net's inputs and outputs. Both call variants are
// served; one build lacks the run of every mode but 1.
#include <cstdint>

#include "cpu_model.h"

using zephyl::nn::doubles::CpuModel;

namespace {

struct Descriptor {
  uint32_t shape[3];
  uint32_t elementSize;
  uint32_t byteLength;
  uint32_t padding;
  void* data;
  uint32_t reserved;
  uint32_t padding2;
};
static_assert(sizeof(Descriptor) == 40);

int live = 0;

int create(void** model, int /*flags*/, const void* data, uint32_t length, int /*last*/) {
  if (model == nullptr) return 2;
  *model = CpuModel::open(data, length).release();
  if (*model == nullptr) return 2;
  ++live;
  return 0;
}

int run(void* model, const Descriptor* inputs, uint32_t inputCount, const Descriptor* outputs,
        uint32_t outputCount, int /*job*/, int /*last*/) {
  if (model == nullptr) return 2;
  return static_cast<CpuModel*>(model)->run(inputs, inputCount, outputs, outputCount);
}

int release(void** model, int /*last*/) {
  if (model == nullptr || *model == nullptr) return 0;
  delete static_cast<CpuModel*>(*model);
  --live;
  *model = nullptr;
  return 0;
}

}  // namespace

extern "C" {
[[gnu::visibility("default")]] int htp_double_live() { return live; }

// The variant of mode 1.
[[gnu::visibility("default")]] int CCB5B844294943439300B23462F609A1(void** m, int f, const void* d,
                                                                    uint32_t l, int t) {
  return create(m, f, d, l, t);
}
[[gnu::visibility("default")]] int FE167F1E55804B3CA4E59B5B26975B99(void* m, const Descriptor* i,
                                                                    uint32_t ic,
                                                                    const Descriptor* o,
                                                                    uint32_t oc, int j, int t) {
  return run(m, i, ic, o, oc, j, t);
}
[[gnu::visibility("default")]] int AEECEF31B86E4DE2B85D675D1CA246CC(void** m, int t) {
  return release(m, t);
}

// The variant of every other mode.
[[gnu::visibility("default")]] int FCA7D7AE9A9547DB9481CE8A63B0C947(void** m, int f, const void* d,
                                                                    uint32_t l, int t) {
  return create(m, f, d, l, t);
}
#ifndef WITHOUT_RUN
[[gnu::visibility("default")]] int A81F7153CE67464D93C097225CA5BC2A(void* m, const Descriptor* i,
                                                                    uint32_t ic,
                                                                    const Descriptor* o,
                                                                    uint32_t oc, int j, int t) {
  return run(m, i, ic, o, oc, j, t);
}
#endif
[[gnu::visibility("default")]] int DDB3F089C87943F6931B4FA4591714DD(void** m, int t) {
  return release(m, t);
}
}

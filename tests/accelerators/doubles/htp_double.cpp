// The HTP wrapper as a library of ours: the DSP runtime of this tree, whose models run on this
// engine's CPU back end, under its own three names (those of mode 1) and under the three that
// every other mode calls. Its containers of planar bindings take the sub-net layer's descriptors.
// This library counts the models it holds; one build lacks the run of every mode but 1.
#include <cstdint>

#include "dsp/htp_runtime.h"

using zephyl::HtpTensorDesc;

// The runtime's own calls, built under these names into this library.
extern "C" {
int htpStandInLoad(void** model, int flags, const void* blob, uint32_t size, int threads);
int htpStandInRun(void* model, const HtpTensorDesc* inputs, uint32_t inputCount,
                  const HtpTensorDesc* outputs, uint32_t outputCount, int job, int threads);
int htpStandInRelease(void** model, int threads);
}

namespace {

int live = 0;
int lastVariant = -1;  // 1 for the calls of mode 1, 0 for the others

int create(int variant, void** model, int flags, const void* data, uint32_t length, int last) {
  lastVariant = variant;
  const int result = htpStandInLoad(model, flags, data, length, last);
  live += result == 0 && *model != nullptr;
  return result;
}

int release(void** model, int last) {
  const bool held = model != nullptr && *model != nullptr;
  const int result = htpStandInRelease(model, last);
  live -= held;
  return result;
}

}  // namespace

extern "C" {
[[gnu::visibility("default")]] int htp_double_live() { return live; }
[[gnu::visibility("default")]] int htp_double_last_variant() { return lastVariant; }

// The variant of mode 1.
[[gnu::visibility("default")]] int CCB5B844294943439300B23462F609A1(void** m, int f, const void* d,
                                                                    uint32_t l, int t) {
  return create(1, m, f, d, l, t);
}
[[gnu::visibility("default")]] int FE167F1E55804B3CA4E59B5B26975B99(void* m, const HtpTensorDesc* i,
                                                                    uint32_t ic,
                                                                    const HtpTensorDesc* o,
                                                                    uint32_t oc, int j, int t) {
  return htpStandInRun(m, i, ic, o, oc, j, t);
}
[[gnu::visibility("default")]] int AEECEF31B86E4DE2B85D675D1CA246CC(void** m, int t) {
  return release(m, t);
}

// The variant of every other mode.
[[gnu::visibility("default")]] int FCA7D7AE9A9547DB9481CE8A63B0C947(void** m, int f, const void* d,
                                                                    uint32_t l, int t) {
  return create(0, m, f, d, l, t);
}
#ifndef WITHOUT_RUN
[[gnu::visibility("default")]] int A81F7153CE67464D93C097225CA5BC2A(void* m, const HtpTensorDesc* i,
                                                                    uint32_t ic,
                                                                    const HtpTensorDesc* o,
                                                                    uint32_t oc, int j, int t) {
  return htpStandInRun(m, i, ic, o, oc, j, t);
}
#endif
[[gnu::visibility("default")]] int DDB3F089C87943F6931B4FA4591714DD(void** m, int t) {
  return release(m, t);
}
}

// The HTP wrapper as a library of ours: a model is a CPU net of this engine, in a container of
// two blocks (the arena image and the param block, each after its u32 length), and a run binds
// the descriptors' memory as the net's inputs and outputs. Both call variants are served.
#include <cstdint>
#include <cstring>
#include <vector>

#include "nn/kivo.h"

using namespace zephyl::nn;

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

struct Model {
  std::vector<std::byte> image;
  std::vector<std::byte> params;
  std::vector<std::byte> workspace;
  QenN_Net* net = nullptr;
};

int live = 0;

int create(void** model, int /*flags*/, const void* data, uint32_t length, int /*last*/) {
  if (model == nullptr) return 2;
  *model = nullptr;
  uint32_t sizes[2] = {};
  if (data == nullptr || length < sizeof sizes) return 2;
  std::memcpy(sizes, data, sizeof sizes);
  if (uint64_t{sizes[0]} + sizes[1] > length - sizeof sizes) return 2;
  auto* made = new Model;
  const auto* bytes = static_cast<const std::byte*>(data) + sizeof sizes;
  made->image.assign(bytes, bytes + sizes[0]);
  made->params.assign(bytes + sizes[0], bytes + sizes[0] + sizes[1]);
  made->workspace.resize(Kivo_Net_Query(made->image.data(), kQueryWorkspaceSize));
  const Result result = Kivo_Net_Create(&made->net, made->image.data(), sizes[0],
                                        made->params.data(), sizes[1], made->workspace.data(),
                                        static_cast<uint32_t>(made->workspace.size()), nullptr);
  if (result != Result::kOk) {
    delete made;
    return static_cast<int>(result);
  }
  ++live;
  *model = made;
  return 0;
}

int run(void* model, const Descriptor* inputs, uint32_t inputCount, const Descriptor* outputs,
        uint32_t outputCount, int /*job*/, int /*last*/) {
  auto* net = model ? static_cast<Model*>(model)->net : nullptr;
  if (net == nullptr) return 2;
  for (uint32_t i = 0; i < inputCount; ++i) Kivo_Net_SetInputData(net, i, inputs[i].data);
  for (uint32_t i = 0; i < outputCount; ++i) Kivo_Net_SetOutputData(net, i, outputs[i].data);
  return static_cast<int>(Kivo_Net_Forward(net, nullptr));
}

int release(void** model, int /*last*/) {
  if (model == nullptr || *model == nullptr) return 0;
  auto* made = static_cast<Model*>(*model);
  static_cast<void>(Kivo_Net_Destroy(made->net));
  delete made;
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
[[gnu::visibility("default")]] int A81F7153CE67464D93C097225CA5BC2A(void* m, const Descriptor* i,
                                                                    uint32_t ic,
                                                                    const Descriptor* o,
                                                                    uint32_t oc, int j, int t) {
  return run(m, i, ic, o, oc, j, t);
}
[[gnu::visibility("default")]] int DDB3F089C87943F6931B4FA4591714DD(void** m, int t) {
  return release(m, t);
}
}

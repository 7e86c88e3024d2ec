// Small nets written for the segmenters' tests, and a memory manager to run them with.
#pragma once

#include <cstdint>
#include <vector>

#include "netwriter/graph.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/softmax.h"
#include "netwriter/target.h"
#include "platform/base_memory.h"
#include "runners/net_blocks.h"

namespace zephyl::test {

// A model that stays alive with its blocks.
struct WrittenNet {
  nn::writer::Model model;
  EngineModel image() const {
    return {{reinterpret_cast<const uint8_t*>(model.image.data()), model.image.size()},
            {reinterpret_cast<const uint8_t*>(model.params.data()), model.params.size()}};
  }
};

inline WrittenNet writeOpenCl(const nn::writer::Graph& graph) {
  return {write(graph, {.device = nn::QenN_DeviceCode::kOpenCl})};
}

// One 1 x 1 convolution of `inputs` planes into `outputs`, optionally with a softmax behind it.
inline WrittenNet pointwiseNet(int side, int inputs, std::vector<float> weights,
                               std::vector<float> bias, bool softmax = false) {
  nn::writer::Graph graph;
  nn::writer::Value x = graph.input({1, inputs, side, side});
  const int outputs = static_cast<int>(bias.size());
  x = graph.add(nn::writer::Convolution{.outputs = outputs,
                                        .kernel = {1, 1},
                                        .weights = std::move(weights),
                                        .bias = std::move(bias)},
                x);
  if (softmax) x = graph.add(nn::writer::Softmax{}, x);
  graph.output(x);
  return writeOpenCl(graph);
}

// A memory manager over a region of its own, as the pipeline gives the segmenters.
// The region starts on a page, wherever the heap puts it, so that what a given size can serve
// does not depend on the alignment of the allocation (the manager aligns its blocks inside).
class Manager {
 public:
  explicit Manager(size_t bytes)
      : region_(bytes + kPage),
        handle_(MMemMgrCreate(pageStart(region_), static_cast<int64_t>(bytes))) {}
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  ~Manager() { MMemMgrDestroy(handle_); }
  void* get() const { return handle_; }

 private:
  static constexpr size_t kPage = 4096;
  static uint8_t* pageStart(std::vector<uint8_t>& region) {
    const auto address = reinterpret_cast<uintptr_t>(region.data());
    return region.data() + ((kPage - address % kPage) % kPage);
  }

  std::vector<uint8_t> region_;
  void* handle_;
};

inline constexpr size_t kMiB = size_t{1} << 20;

}  // namespace zephyl::test

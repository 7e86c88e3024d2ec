// Walks through the programs that one kernel file gives.
//
// Building all of them in all four forms would take many minutes, so each program gets one, in
// turn. The busiest of the built-in networks get all four.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include "nn/gpu/opencl/program_table.h"
#include "nn/support/opencl_fixture.h"
#include "support/opencl_faults.h"

namespace zephyl::nn::test {

inline constexpr std::string_view kBusiestPrograms[] = {
    "conv_k1x1_s1x1_d1x1",       "conv_k3x3_s1x1_d1x1",
    "conv_k3x3_s2x2_d1x1",       "depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1",
    "group_conv_k3x3_s1x1_d2x2", "deconv_k2x2_s2x2_d1x1",
    "pooling_ave_k2x2_s2x2"};

struct SweptProgram {
  std::string_view name;
  OclProgramWindow window;
  int variants;
  Activation activation;  // another for each program and form

  bool nameHas(std::string_view part) const { return name.find(part) != std::string_view::npos; }
};

class ProgramSweep : public OnBackend {
 protected:
  // `run` must take its program through a net.
  void sweep(std::string_view file, const std::function<void(const SweptProgram&)>& run) {
    const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
    const int form = (OclIsBufferMode() ? 0 : 2) + (half ? 1 : 0);
    int index = 0;
    for (const OclProgramInfo& info : oclPrograms()) {
      if (info.file != file) continue;
      ++index;
      if (index % 4 != form && std::ranges::count(kBusiestPrograms, info.name) == 0) continue;
      SCOPED_TRACE(info.name);
      run({info.name, oclProgramWindow(info.name).value(),
           static_cast<int>(info.attributes().size()),
           static_cast<Activation>((index / 4 + form) % 4)});
      expectBuilt(std::string(info.name) + OclRuntime::instance().memorySuffix(half));
    }
  }

  void expectMatches(const writer::Graph& graph, std::vector<Dims> reshapeTo = {}) {
    expectMatchesReference(graph, {.backends = {GetParam()}, .reshapeTo = std::move(reshapeTo)});
  }

  // Also through the second kernel of a program that has one.
  template <class Env>
  void expectVariantsMatch(const SweptProgram& program, const writer::Graph& graph) {
    for (int variant = 0; variant < program.variants; ++variant) {
      writer::Model model = write(graph, GetParam().target);
      storedEnv<Env>(model).main_kernel.slot.variant = variant;
      expectModelMatches(std::move(model), graph, GetParam().tolerance);
    }
  }

 private:
  static void expectBuilt(const std::string& key) {
    const zephyl::test::ScopedOpenClFailure<&opencl::EntryPoints::clCreateProgramWithSource> noMore;
    EXPECT_NE(OclRuntime::instance().getProgram(key), nullptr) << "the net ran another program";
  }
};

// Random weights, bias and slopes for a convolution or deconvolution, large enough to reach the
// limit of ReLU6.
template <class Filter>
Filter withRandomParams(Filter filter, int inputChannels) {
  const int taps = inputChannels / filter.groups * filter.kernel.h * filter.kernel.w;
  filter.weights =
      randomValues(filter.outputs * taps, 1, 12.0F / std::sqrt(static_cast<float>(taps)));
  filter.bias = randomValues(filter.outputs, 2);
  filter.slopes = randomValues(filter.outputs, 3);
  return filter;
}

template <class Filter>
writer::Graph filterGraph(const Filter& filter, const Dims& input) {
  return graphOf(withRandomParams(filter, input.c), {input});
}

// The result of running a net on an input of another size than its graph has.
inline Result resultAtSize(const writer::Graph& graph, const Backend& backend, const Dims& size) {
  return LiveNet(graph, backend).run(std::array{randomArray(size, 1)});
}

}  // namespace zephyl::nn::test

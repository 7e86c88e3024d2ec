// What a graph should compute, in plain double precision and without any of the engine's code.
//
// Each operation of the net writer has one formula, in reference/<family>.cpp:
//   Array scale(const writer::Scale& op, Inputs in) { ... }
//   const ReferenceFor<writer::Scale> kScale(scale);
// A formula works out its own output size, so shape inference is judged too.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <typeinfo>
#include <vector>

#include "netwriter/graph.h"
#include "nn/core/activation.h"

namespace zephyl::nn {
void PrintTo(const Dims& dims, std::ostream* out);
void PrintTo(Result result, std::ostream* out);
}  // namespace zephyl::nn

namespace zephyl::nn::test {

// Dense, in N, C, D, H, W order.
struct Array {
  Array() = default;
  explicit Array(const Dims& size, double fill = 0.0)
      : dims(size), values(static_cast<size_t>(size.elements()), fill) {}

  size_t indexOf(int n, int c, int y, int x, int d = 0) const {
    return static_cast<size_t>((((int64_t{n} * dims.c + c) * dims.d + d) * dims.h + y) * dims.w +
                               x);
  }
  double& at(int n, int c, int y, int x, int d = 0) { return values.at(indexOf(n, c, y, x, d)); }
  double at(int n, int c, int y, int x, int d = 0) const {
    return values.at(indexOf(n, c, y, x, d));
  }

  // The same by a position, whose fields are coordinates.
  double& operator[](const Dims& p) { return at(p.n, p.c, p.h, p.w, p.d); }
  double operator[](const Dims& p) const { return at(p.n, p.c, p.h, p.w, p.d); }

  Dims dims;
  std::vector<double> values;
};

// The array whose element at each position is `formula(position)`.
Array generate(const Dims& dims, const std::function<double(const Dims& position)>& formula);

// Uniform in -amplitude .. amplitude, and exact in half precision, so that no back end starts out
// with an error.
std::vector<float> randomValues(size_t count, uint32_t seed, float amplitude = 1.0F);
Array randomArray(const Dims& dims, uint32_t seed, float amplitude = 1.0F);

// The fused activation; `slopes` has one entry per channel when it is needed.
double activated(double x, Activation activation, std::span<const float> slopes, int channel);

using Inputs = std::span<const Array>;
using Formula = std::function<std::vector<Array>(const void* piece, Inputs)>;

void enterFormula(const std::type_info& piece, Formula formula);

template <class Piece>
struct ReferenceFor {
  // The formula gives an Array, or a vector of them for several outputs.
  template <class Outputs>
  explicit ReferenceFor(Outputs (*formula)(const Piece&, Inputs)) {
    enterFormula(typeid(Piece), [formula](const void* piece, Inputs inputs) {
      return std::vector<Array>{formula(*static_cast<const Piece*>(piece), inputs)};
    });
  }
};

// The graph's outputs for these inputs, which may be smaller than the graph's own.
std::vector<Array> evaluate(const writer::Graph& graph, Inputs inputs);

}  // namespace zephyl::nn::test

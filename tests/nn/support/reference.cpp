/*
 * Computes a graph's expected outputs in double precision and makes the arrays that tests feed it.
 * Formulas sit in one table keyed by operation type, which enterFormula fills while static
 * ReferenceFor objects are constructed and evaluate reads later. evaluate walks the middle steps
 * in order and passes arrays from step to step through a map keyed by value index.
 */
#include "nn/support/reference.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <typeindex>

#include "nn/core/half.h"

namespace zephyl::nn {

void PrintTo(const Dims& dims, std::ostream* out) {
  *out << dims.n << 'x' << dims.c << 'x' << dims.h << 'x' << dims.w << 'x' << dims.d;
}

void PrintTo(Result result, std::ostream* out) { *out << "result " << toInt(result); }

}  // namespace zephyl::nn

namespace zephyl::nn::test {
namespace {

std::map<std::type_index, Formula>& formulas() {
  // Built on first use, since other translation units may enter formulas before this one's own
  // statics are constructed.
  static std::map<std::type_index, Formula> table;
  return table;
}

}  // namespace

Array generate(const Dims& dims, const std::function<double(const Dims&)>& formula) {
  Array result(dims);
  forEachRow(dims, [&](int n, int c, int d, int y) {
    for (int x = 0; x < dims.w; ++x) result.at(n, c, y, x, d) = formula({n, c, y, x, d});
  });
  return result;
}

std::vector<float> randomValues(size_t count, uint32_t seed, float amplitude) {
  std::mt19937 random(seed);
  std::vector<float> values(count);
  for (float& value : values) {
    // The upper 24 bits scale to 0 .. 2 - 2^-23 and then shift to -1 .. 1 - 2^-23; 0x800000 gives
    // exactly 0.
    const float unit = static_cast<float>(random() >> 8) * 0x1p-23F - 1.0F;
    value = halfToFloat(floatToHalf(unit * amplitude));
  }
  return values;
}

Array randomArray(const Dims& dims, uint32_t seed, float amplitude) {
  Array result(dims);
  const std::vector<float> values = randomValues(result.values.size(), seed, amplitude);
  std::copy(values.begin(), values.end(), result.values.begin());
  return result;
}

double activated(double x, Activation activation, std::span<const float> slopes, int channel) {
  if (activation == Activation::kRelu) return std::max(x, 0.0);
  if (activation == Activation::kRelu6) return std::clamp(x, 0.0, 6.0);
  if (activation == Activation::kPrelu && x < 0.0) return x * slopes[static_cast<size_t>(channel)];
  return x;
}

void enterFormula(const std::type_info& piece, Formula formula) {
  formulas()[piece] = std::move(formula);
}

std::vector<Array> evaluate(const writer::Graph& graph, Inputs inputs) {
  std::map<int, Array> values;
  // Inputs are matched by position, and the span is not bounds-checked, so there must be one array
  // per graph input.
  for (size_t i = 0; i < graph.inputs().size(); ++i) {
    values[graph.inputs()[i].outputs[0].index] = inputs[i];
  }
  for (const writer::Graph::Step& step : graph.middle()) {
    const auto formula = formulas().find(step.operation->type());
    if (formula == formulas().end()) {
      throw std::logic_error(std::string("no reference for ") + step.operation->type().name());
    }
    std::vector<Array> operands;
    // Throws if a step reads a value that no input or earlier step has produced, so steps must be
    // in dependency order.
    for (const writer::Value& input : step.inputs) operands.push_back(values.at(input.index));
    std::vector<Array> results = formula->second(step.operation->piece(), operands);
    // Surplus results are dropped; too few make at() throw.
    for (size_t i = 0; i < step.outputs.size(); ++i) {
      values[step.outputs[i].index] = std::move(results.at(i));
    }
  }
  std::vector<Array> outputs;
  for (const auto& step : graph.outputs()) outputs.push_back(values.at(step.inputs[0].index));
  return outputs;
}

}  // namespace zephyl::nn::test

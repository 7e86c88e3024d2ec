/*
 * Works out the output shape of a colour layer from its table row. colorShape, reached through
 * QenN_ColorLayer::inferShape, checks the input list first, then derives height and width from the
 * first input or from stored parameter words.
 */
#include "nn/ops/color/color_layers.h"

#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

constexpr int kFirstWord = 8;  // the words of a layer's parameters start after its header

// Reads one input per listed layout, so callers check the count first.
bool layoutsAre(const LayerView& op, std::initializer_list<Layout> layouts) {
  int index = 0;
  for (const Layout layout : layouts) {
    if (op.input(index++).layout != layout) return false;
  }
  return true;
}

bool acceptsInputs(ColorInputs form, const LayerView& op) {
  const int count = op.inputs.size();
  // A single tensor passes for every form, whatever its layout.
  if (count == 1) return true;
  switch (form) {
    case ColorInputs::kSemiPlanar:
      return count == 2 && op.input(0).layout == Layout::kPlaneY &&
             (op.input(1).layout == Layout::kPlaneUv || op.input(1).layout == Layout::kPlaneVu);
    case ColorInputs::kPlanesYvu:
      return count == 3 && layoutsAre(op, {Layout::kPlaneY, Layout::kPlaneV, Layout::kPlaneU});
    case ColorInputs::kPlanesYuv:
      return count == 3 && layoutsAre(op, {Layout::kPlaneY, Layout::kPlaneU, Layout::kPlaneV});
    default:
      return false;
  }
}

int64_t side(SideRule rule, int64_t input, std::span<const int32_t> words, const LayerView& op) {
  // The word is read only when a rule calls for it, as the other rules leave `word` at 0, which
  // would index before the span. For Crop_NV21ToRGB_Resize, height word 15 is words[7], outHeight.
  const auto word = [&] { return words[static_cast<size_t>(rule.word - kFirstWord)]; };
  switch (rule.kind) {
    case SideRule::kHalfInput:
      return input >> 1;
    case SideRule::kTwiceInput:
      return input * 2;
    // A lone one-channel tensor of 1080 rows gives 720; separate luma and chroma inputs keep the
    // first input's height.
    case SideRule::kLumaRows:
      // A lone tensor of one channel counts its chroma rows in its height.
      return op.inputs.size() == 1 && op.input().dims.c == 1 ? 2 * input / 3 : input;
    case SideRule::kWord:
      return word();
    case SideRule::kWordWithinInput:
      // The comparison is signed, so a negative word is passed on as it is.
      return std::min<int64_t>(word(), input);
    default:
      return input;
  }
}

}  // namespace

Result colorShape(const ColorLayerRow& row, std::span<const int32_t> words, const LayerView& op) {
  if (!acceptsInputs(row.inputs, op)) return Result::kBadArgument;
  const Dims& input = op.input().dims;
  Dims& output = op.output().dims;
  const int64_t height = side(row.height, input.h, words, op);
  const int64_t width = side(row.width, input.w, words, op);
  // Sizes from stored words: an image of no rows or columns is refused, not computed.
  return setCheckedNchw(output, input.n, row.channels == 0 ? input.c : row.channels, height, width);
}

}  // namespace zephyl::nn

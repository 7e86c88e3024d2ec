/*
 * Fills the two missing colours of each pixel with a weighted mean of its neighbours in the 3 x 3
 * square. run_demosic() relies on pre_interpolate() for the samples in the colour image and on
 * border_interpolate() for the outer ring, then builds one Recipe per Bayer position and applies
 * them to the interior rows in parallel. This works in place, since the taps read only colours
 * that come from the mosaic and applyRecipe() writes only the other two.
 */
#include "imgcore/parallel.h"
#include "raw/demosaic.h"

namespace zephyl::raw_engine {
namespace {

constexpr int kFactorBits = 8;

// How one position of the Bayer cell gets its two missing colours.
struct Recipe {
  struct Tap {
    int offset;  // in samples of the colour image, from the pixel's first
    int shift;   // direct neighbours count twice
  };
  struct Channel {
    int colour = 0;
    int tapCount = 0;
    Tap taps[4] = {};
    unsigned factor = 0;  // the reciprocal of the taps' weight
  };
  Channel missing[2];
};

Recipe makeRecipe(BayerLayout layout, int row, int col, int rowSamples) {
  Recipe recipe;
  Recipe::Channel* channel = recipe.missing;
  for (int colour = 0; colour < 3; ++colour) {
    if (colour == layout.rgbIndexAt(col, row)) continue;
    unsigned weight = 0;
    for (int y = -1; y <= 1; ++y) {
      for (int x = -1; x <= 1; ++x) {
        if (layout.rgbIndexAt(col + x, row + y) != colour) continue;
        const int shift = (y == 0) + (x == 0);
        channel->taps[channel->tapCount++] = {y * rowSamples + 3 * x + colour, shift};
        weight += 1u << shift;
      }
    }
    channel->colour = colour;
    // The weight is 8 for green and 4 for red or blue, so the factor is exactly 32 or 64. Four
    // direct greens of 100 sum to 800, and 800 * 32 >> 8 gives 100.
    channel->factor = (1u << kFactorBits) / weight;
    ++channel;
  }
  return recipe;
}

void applyRecipe(const Recipe& recipe, uint16_t* pixel) {
  for (const Recipe::Channel& channel : recipe.missing) {
    unsigned sum = 0;
    for (int i = 0; i < channel.tapCount; ++i) {
      sum += pixel[channel.taps[i].offset] << channel.taps[i].shift;
    }
    pixel[channel.colour] = sum * channel.factor >> kFactorBits;
  }
}

}  // namespace

void Lin_Demosaic::run_demosic() {
  pre_interpolate();
  border_interpolate(1);
  if (width < 3 || height < 3) return;

  Recipe recipes[4];
  for (int position = 0; position < 4; ++position) {
    recipes[position] = makeRecipe(filters, position >> 1, position & 1, dst_img.step / 2);
  }
  const auto interpolate = [&](const zvk::Range& rows) {
    for (int row = rows.start; row < rows.end; ++row) {
      for (int col = 1; col < width - 1; ++col) {
        applyRecipe(recipes[BayerLayout::positionAt(col, row)],
                    dst_img.ptr<uint16_t>(row) + 3 * col);
      }
    }
  };
  zvk::parallel_for({1, height - 1}, interpolate, zvk::stripeHint(raw_img.size(), 18));
}

}  // namespace zephyl::raw_engine

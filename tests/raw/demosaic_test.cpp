/*
 * Checks raw demosaicing by comparing the engine's output pixel by pixel with slow, plain versions
 * of the same algorithms, with OpenCV, and with known truth. The plain PPG, AHD and RCD functions
 * fill the whole image first and then overwrite the inner area stage by stage, each stage needing
 * samples a little further in than the one before. Their exactness tests allow no difference, so
 * the order of float operations, the shifts and the tie rules are part of what is checked. Inputs
 * are random mosaics, or a drawn chart reduced to one sample per pixel.
 */
#include "raw/demosaic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imgcore/cv_view.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using namespace raw_engine;

constexpr int kMethods[] = {kDemosaicBilinear, kDemosaicPpg, kDemosaicAhd, kDemosaicRcd};

// Runs the engine into a prefilled image and returns that image, so the call must write through
// the view into the existing memory. The fill of 12345 makes a pixel that was left unwritten stand
// out as a difference in the comparing tests.
cv::Mat develop(const cv::Mat& raw, BayerPattern pattern, int method) {
  cv::Mat rgb(raw.size(), CV_16UC3, cv::Scalar::all(12345));
  zvk::Mat view = zvk::zvkView(rgb);
  demosaic(zvk::zvkView(raw), view, pattern, method);
  return rgb;
}

cv::Mat mosaicOf(const cv::Mat_<cv::Vec3w>& rgb, BayerPattern pattern) {
  cv::Mat_<uint16_t> raw(rgb.size());
  for (int y = 0; y < raw.rows; ++y) {
    // Of the three channels, only the one the pattern assigns to this site survives.
    for (int x = 0; x < raw.cols; ++x) raw(y, x) = rgb(y, x)[BayerLayout(pattern).rgbIndexAt(x, y)];
  }
  return raw;
}

// Slightly soft discs and bars of muted colours: edges at every angle.
cv::Mat edgeChart(cv::Size size) {
  cv::Mat rgb(size, CV_16UC3, cv::Scalar::all(4000));
  // The fixed seed gives the same chart on every run.
  cv::RNG random(7);
  // The number of shapes follows the area: 300 by 120 gives 24, while anything below 1500 pixels,
  // such as 40 by 36, gives none and stays a flat 4000.
  for (int i = 0; i < size.area() / 1500; ++i) {
    const double level = random.uniform(1000, 12000);
    const cv::Scalar colour(level * random.uniform(0.8, 1.2), level,
                            level * random.uniform(0.8, 1.2));
    const cv::Point at(random.uniform(0, size.width), random.uniform(0, size.height));
    if (i % 2 == 0) {
      cv::circle(rgb, at, random.uniform(5, 30), colour, cv::FILLED);
    } else {
      cv::rectangle(rgb, cv::Rect(at, cv::Size(random.uniform(4, 60), 20)), colour, cv::FILLED);
    }
  }
  cv::GaussianBlur(rgb, rgb, {5, 5}, 0.7);
  return rgb;
}

// The rounded mean of the samples of one colour around a site, or the site's own.
int meanAround(const cv::Mat_<uint16_t>& raw, BayerLayout layout, cv::Point site, int colour) {
  if (layout.rgbIndexAt(site.x, site.y) == colour) return raw(site);
  double sum = 0, count = 0;
  for (int i = 0; i < 9; ++i) {
    const cv::Point p = site + cv::Point(i % 3 - 1, i / 3 - 1);
    // Neighbours beyond the image are left out rather than mirrored, so a corner averages over
    // only four sites.
    if (!p.inside({{}, raw.size()}) || layout.rgbIndexAt(p.x, p.y) != colour) continue;
    sum += raw(p);
    ++count;
  }
  // From 2 by 2 pixels up, even a clipped window holds a full 2 by 2 block with all three colours,
  // so count is not zero. Adding 0.5 before the cut rounds halves up: samples 1 and 2 give 2.
  return static_cast<int>(sum / count + 0.5);
}

// Patterned pixel grouping, one pixel and one pass at a time.
cv::Mat plainPpg(const cv::Mat_<uint16_t>& raw, BayerLayout layout) {
  cv::Mat_<cv::Vec3w> rgb(raw.size());
  const auto inside = [&](int margin, const auto& body) {
    for (int y = margin; y < raw.rows - margin; ++y) {
      for (int x = margin; x < raw.cols - margin; ++x)
        body(cv::Point(x, y), layout.rgbIndexAt(x, y));
    }
  };
  // The neighbourhood means fill every pixel, and the later passes replace only what lies inside
  // their margins. Whatever is nearer the border keeps these values, which is all that small
  // images ever get.
  inside(0, [&](cv::Point p, int) {
    for (int c = 0; c < 3; ++c) rgb(p)[c] = meanAround(raw, layout, p, c);
  });
  // Green at the red and blue sites, where the margin of 3 is the reach of s(-3) and s(3). It must
  // come before the last pass, which reads these greens.
  inside(3, [&](cv::Point p, int own) {
    if (own == 1) return;
    int best = INT_MAX;
    for (const cv::Point d : {cv::Point(1, 0), cv::Point(0, 1)}) {
      const auto s = [&](int k) -> int { return raw(p + k * d); };
      const int difference = (abs(s(-2) - s(0)) + abs(s(2) - s(0)) + abs(s(-1) - s(1))) * 3 +
                             (abs(s(3) - s(1)) + abs(s(-3) - s(-1))) * 2;
      // The horizontal direction is tried first and a tie does not replace it. The largest
      // possible difference is 13 * 65535, far below INT_MAX, so the first direction is always
      // taken.
      if (difference >= best) continue;
      best = difference;
      // The mean of the two greens, corrected by the curvature of the site's own colour and then
      // kept between those greens. With samples 100, 200, 140, 220, 100 the estimate is (1120 -
      // 200) >> 2 = 230, which is clamped to 220.
      rgb(p)[1] = std::clamp(((s(-1) + s(0) + s(1)) * 2 - s(-2) - s(2)) >> 2, std::min(s(-1), s(1)),
                             std::max(s(-1), s(1)));
    }
  });
  // Red and blue from colour differences against green. Only channels other than green are written
  // here and only green is read back, so the scan order does not matter.
  inside(1, [&](cv::Point p, int own) {
    const auto green = [&](cv::Point d) -> int { return rgb(p + d)[1]; };
    // Returns twice the estimate, so one guess is shifted by 1 and the sum of two by 2. Neighbours
    // 100 and 120 with greens 50 and 60 around a green of 58 give 220 + 116 - 110 = 226, hence
    // 113.
    const auto guess = [&](cv::Point d) {
      return raw(p - d) + raw(p + d) + 2 * green({}) - green(-d) - green(d);
    };
    const auto difference = [&](cv::Point d) {
      return abs(raw(p - d) - raw(p + d)) + abs(green(-d) - green({})) + abs(green(d) - green({}));
    };
    // An estimate can fall below 0 or exceed 65535, so it saturates instead of wrapping.
    const auto set = [&](int c, int value) { rgb(p)[c] = cv::saturate_cast<uint16_t>(value); };
    const cv::Point a(1, 1), b(-1, 1);
    // A green site has one missing colour to its left and right and the other above and below. A
    // red or blue site has its opposite on the four diagonals, so there the smoother diagonal is
    // used, or both when they tie.
    if (own == 1) {
      set(layout.rgbIndexAt(p.x + 1, p.y), guess({1, 0}) >> 1);
      set(layout.rgbIndexAt(p.x, p.y + 1), guess({0, 1}) >> 1);
    } else if (difference(a) == difference(b)) {
      set(2 - own, (guess(a) + guess(b)) >> 2);
    } else {
      set(2 - own, guess(difference(a) > difference(b) ? b : a) >> 1);
    }
  });
  return rgb;
}

// Adaptive homogeneity-directed interpolation over the whole image at once. Its tiles overlap by
// as much as its stages reach, so they give the same pixels.
cv::Mat plainAhd(const cv::Mat_<uint16_t>& raw, BayerLayout layout) {
  const int h = raw.rows, w = raw.cols;
  cv::Mat_<cv::Vec3w> rgb(raw.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) rgb(y, x)[c] = meanAround(raw, layout, {x, y}, c);
    }
  }
  // The CIELab curve for every 16-bit value, built once. Entries up to 580 lie on the straight
  // part, since 580 / 65535 is just below 0.008856.
  static const std::vector<float> cube = [] {
    std::vector<float> table(65536);
    for (int i = 0; i < 65536; ++i) {
      const double r = i / 65535.0;
      table[i] = static_cast<float>(r > 0.008856 ? std::cbrt(r) : 7.787f * r + 16 / 116.0);
    }
    return table;
  }();
  const float m[3][3] = {{0.680609882f, 0.0351537615f, 0.284236223f},
                         {0.248334274f, 0.71661061f, 0.0350551084f},
                         {0.107790127f, -0.50595957f, 1.39844835f}};
  // Lightness and the two colour axes, all scaled by 64: 32000 is 500 * 64 and 12800 is 200 * 64.
  // The table runs from about 0.138 to 1, so the largest colour value is about 27586 and fits in
  // 16 bits.
  const auto lab = [&](const cv::Vec3w& x) {
    float f[3];
    for (int i = 0; i < 3; ++i) {
      // The brackets fix the order of the float additions. Another grouping can round differently,
      // pick a neighbouring table entry and so tip a later comparison.
      const float v = ((m[i][0] * x[0] + 0.5f) + m[i][1] * x[1]) + m[i][2] * x[2];
      // The clamp is needed at both ends: the negative coefficient can push a strong green below
      // 0, and the last row sums to slightly more than 1, which takes white past 65535.
      f[i] = cube[std::clamp(static_cast<int>(v), 0, 65535)];
    }
    return cv::Vec3i(static_cast<int16_t>((116 * f[1] - 16) * 64),
                     static_cast<int16_t>((f[0] - f[1]) * 32000),
                     static_cast<int16_t>((f[1] - f[2]) * 12800));
  };
  const auto colour = [&](int y, int x) { return layout.rgbIndexAt(x, y); };
  const auto clip = [](int v) { return cv::saturate_cast<uint16_t>(v); };
  // Two complete images are developed side by side: index 0 takes green from the row, index 1 from
  // the column. The final stage chooses between them for each pixel.
  cv::Mat_<cv::Vec3w> candidate[2] = {cv::Mat_<cv::Vec3w>(raw.size(), cv::Vec3w()),
                                      cv::Mat_<cv::Vec3w>(raw.size(), cv::Vec3w())};
  cv::Mat_<cv::Vec3i> labs[2] = {cv::Mat_<cv::Vec3i>(raw.size()), cv::Mat_<cv::Vec3i>(raw.size())};
  cv::Mat_<int> homo[2] = {cv::Mat_<int>(raw.size(), 0), cv::Mat_<int>(raw.size(), 0)};
  // Margins grow with the stages: green from 2 pixels in, the other colours and Lab from 3,
  // homogeneity from 4 and the choice from 5. Each stage therefore reads only what the previous
  // one has filled.
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      if (colour(y, x) == 1) continue;
      for (int d = 0; d < 2; ++d) {
        const auto s = [&](int k) -> int { return raw(y + d * k, x + (1 - d) * k); };
        const int guess = ((s(-1) + s(0) + s(1)) * 2 - s(-2) - s(2)) >> 2;
        candidate[d](y, x)[1] = std::clamp(guess, std::min(s(-1), s(1)), std::max(s(-1), s(1)));
      }
    }
  }
  for (int d = 0; d < 2; ++d) {
    for (int y = 3; y < h - 3; ++y) {
      for (int x = 3; x < w - 3; ++x) {
        const auto s = [&](int dy, int dx) -> int { return raw(y + dy, x + dx); };
        // The offsets used below lead from any site only to red and blue sites, whose greens the
        // stage above has finished. Writing pixels during the scan thus cannot disturb a later
        // read.
        const auto g = [&](int dy, int dx) -> int { return candidate[d](y + dy, x + dx)[1]; };
        cv::Vec3w& pixel = candidate[d](y, x);
        const int own = colour(y, x);
        if (own == 1) {
          // The colour above and below a green site; the colour to its left and right is then 2 -
          // c.
          const int c = colour(y + 1, x);
          pixel[2 - c] = clip(s(0, 0) + ((s(0, -1) + s(0, 1) - g(0, -1) - g(0, 1)) >> 1));
          pixel[c] = clip(s(0, 0) + ((s(-1, 0) + s(1, 0) - g(-1, 0) - g(1, 0)) >> 1));
        } else {
          // The 1 added before the shift rounds up only a remainder of 3: a sum of 7 gives 2, a
          // sum of 6 gives 1.
          pixel[2 - own] = clip(pixel[1] + ((s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1) - g(-1, -1) -
                                             g(-1, 1) - g(1, -1) - g(1, 1) + 1) >>
                                            2));
        }
        // The measured sample goes in before the Lab conversion, which needs all three channels.
        pixel[own] = raw(y, x);
        labs[d](y, x) = lab(pixel);
      }
    }
  }
  // The order matters: the thresholds below take entries 0 and 1 for the horizontal candidate and
  // 2 and 3 for the vertical one.
  const cv::Point kNeighbours[4] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // left, right, up, down
  for (int y = 4; y < h - 4; ++y) {
    for (int x = 4; x < w - 4; ++x) {
      int64_t lightness[2][4], chroma[2][4];
      for (int d = 0; d < 2; ++d) {
        for (int n = 0; n < 4; ++n) {
          const cv::Vec3i a = labs[d](y, x), b = labs[d](cv::Point(x, y) + kNeighbours[n]);
          lightness[d][n] = std::abs(a[0] - b[0]);
          // Squared in 64 bits, because a difference above 46340 would overflow a 32-bit int.
          chroma[d][n] =
              int64_t{a[1] - b[1]} * (a[1] - b[1]) + int64_t{a[2] - b[2]} * (a[2] - b[2]);
        }
      }
      // Each candidate is measured along its own direction by the worse of its two neighbours, and
      // the smaller of the two results becomes the limit for both.
      const int64_t lightnessEps = std::min(std::max(lightness[0][0], lightness[0][1]),
                                            std::max(lightness[1][2], lightness[1][3]));
      const int64_t chromaEps =
          std::min(std::max(chroma[0][0], chroma[0][1]), std::max(chroma[1][2], chroma[1][3]));
      for (int d = 0; d < 2; ++d) {
        for (int n = 0; n < 4; ++n) {
          // Adds 1 for each neighbour that is close in both lightness and colour, giving 0 to 4
          // per candidate.
          homo[d](y, x) += lightness[d][n] <= lightnessEps && chroma[d][n] <= chromaEps;
        }
      }
    }
  }
  for (int y = 5; y < h - 5; ++y) {
    for (int x = 5; x < w - 5; ++x) {
      // Counts are summed over 3 by 3 pixels, so a candidate gets 0 to 36 votes. The larger sum
      // wins, and a tie takes the truncated mean of both.
      int votes[2] = {};
      for (int d = 0; d < 2; ++d) {
        for (int i = 0; i < 9; ++i) votes[d] += homo[d](y + i / 3 - 1, x + i % 3 - 1);
      }
      for (int c = 0; c < 3; ++c) {
        rgb(y, x)[c] = votes[0] != votes[1] ? candidate[votes[1] > votes[0]](y, x)[c]
                                            : (candidate[0](y, x)[c] + candidate[1](y, x)[c]) >> 1;
      }
    }
  }
  return rgb;
}

// Ratio-corrected interpolation, tile by tile, one stage and one site at a time.
cv::Mat plainRcd(const cv::Mat_<uint16_t>& raw, BayerLayout layout) {
  // Tiles advance by their size less both margins, 238, so their written areas meet without
  // overlap. The first tile writes up to 246 and the second starts at 238 + 9 = 247. The step must
  // stay even, because colours are looked up with coordinates inside the tile.
  constexpr int T = 256, kMargin = 9, kStep = T - 2 * kMargin;
  constexpr float eps = 1e-5f, epssq = 1e-10f;
  const int h = raw.rows, w = raw.cols;
  cv::Mat_<cv::Vec3w> rgb(raw.size());
  // The frame: own sample, truncated means of the others.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0, count = 0;
        for (int i = 0; i < 9; ++i) {
          const cv::Point p(x + i % 3 - 1, y + i / 3 - 1);
          if (!p.inside({0, 0, w, h}) || layout.rgbIndexAt(p.x, p.y) != c) continue;
          sum += raw(p);
          ++count;
        }
        rgb(y, x)[c] = layout.rgbIndexAt(x, y) == c ? raw(y, x) : sum / count;
      }
    }
  }
  // A weight of 1 returns b and a weight of 0 returns c.
  const auto intp = [](float a, float b, float c) { return c + a * (b - c); };
  // Picks whichever share is further from the undecided 0.5, keeping the central one on a tie. A
  // central 0.45 against 0.2 around it gives 0.2.
  const auto decided = [](float central, float around) {
    return std::abs(0.5f - central) < std::abs(0.5f - around) ? around : central;
  };
  const auto colour = [&](int r, int c) { return layout.rgbIndexAt(c, r); };
  for (int top = 0; top < h; top += kStep) {
    for (int left = 0; left < w; left += kStep) {
      const int rows = std::min(top + T, h) - top, cols = std::min(left + T, w) - left;
      // Such a tile has no pixels inside its margins, so the frame values stay.
      if (rows <= 2 * kMargin || cols <= 2 * kMargin) continue;
      // The last three buffers have half size and are indexed by i / 2. Red and blue sites lie two
      // apart in a row, so no two of them share a slot.
      std::vector<float> cfa(T * T), plane[3], vh(T * T), lpf(T * T / 2), pd(T * T / 2),
          qd(T * T / 2);
      for (auto& p : plane) p.assign(T * T, 0);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          cfa[r * T + c] = plane[colour(r, c)][r * T + c] = raw(top + r, left + c);
        }
      }
      // The squared response of a seven-sample filter along step s. Its weights 1, -3, -1, 6, -1,
      // -3, 1 add up to 0, so flat areas give 0.
      const auto highPass = [&](int i, int s) {
        const float v = (cfa[i - 3 * s] - cfa[i - s] - cfa[i + s] + cfa[i + 3 * s]) -
                        3 * (cfa[i - 2 * s] + cfa[i + 2 * s]) + 6 * cfa[i];
        return v * v;
      };
      // body(i, own colour) for the sites from `first` in steps of two, 4 inside the tile.
      const auto sites = [&](int margin, bool green, const auto& body) {
        for (int r = margin; r < rows - margin; ++r) {
          // Shifts the start by one column where needed to hit the wanted kind of site. This works
          // for even margins only, since the colour is looked up in column 0 or 1 rather than at
          // the margin itself.
          const int first = margin + ((colour(r, green ? 1 : 0) & 1) == 1);
          for (int c = first; c < cols - margin; c += 2) body(r * T + c, colour(r, c));
        }
      };
      for (int r = 4; r < rows - 4; ++r) {
        for (int c = 4; c < cols - 4; ++c) {
          const int i = r * T + c;
          // The floor prevents 0 / 0: in a flat area both directions equal epssq and the share
          // becomes 0.5. A share near 1 means strong change down the column, which later favours
          // the horizontal estimate.
          const float v = std::max(epssq, highPass(i - T, T) + highPass(i, T) + highPass(i + T, T));
          const float hz =
              std::max(epssq, highPass(i - 1, 1) + highPass(i, 1) + highPass(i + 1, 1));
          vh[i] = v / (v + hz);
        }
      }
      sites(2, false, [&](int i, int) {
        // A 3 by 3 low pass whose weights add up to 4. The scale does not matter, as the green
        // stage uses only ratios. The margin of 2 serves that stage, which looks two sites further
        // out from 4.
        lpf[i / 2] = cfa[i] + 0.5f * (cfa[i - T] + cfa[i + T] + cfa[i - 1] + cfa[i + 1]) +
                     0.25f * (cfa[i - T - 1] + cfa[i - T + 1] + cfa[i + T - 1] + cfa[i + T + 1]);
      });
      const auto axisShare = [&](int i) {
        return decided(vh[i],
                       0.25f * (vh[i - T - 1] + vh[i - T + 1] + vh[i + T - 1] + vh[i + T + 1]));
      };
      std::vector<float>& g = plane[1];
      sites(4, false, [&](int i, int) {
        const float low = lpf[i / 2];
        const auto gradient = [&](int s) {
          return eps + (std::abs(cfa[i + s] - cfa[i - s]) + std::abs(cfa[i] - cfa[i + 2 * s])) +
                 (std::abs(cfa[i + s] - cfa[i + 3 * s]) +
                  std::abs(cfa[i + 2 * s] - cfa[i + 4 * s]));
        };
        const auto estimate = [&](int s) {
          // The neighbouring green scaled by the ratio of low-pass values, here against there.
          // Where both are equal the factor is practically 1; eps keeps the divisor above 0 in
          // black areas.
          return cfa[i + s] * (2 * low) / (eps + low + lpf[(i + 2 * s) / 2]);
        };
        const float n = gradient(-T), s = gradient(T), we = gradient(-1), e = gradient(1);
        // Each estimate is weighted by the gradient of the opposite side, so the smoother side
        // counts more: with n = 1 and s = 3 the upper estimate gets 3/4.
        const float vertical = (s * estimate(-T) + n * estimate(T)) / (n + s);
        const float horizontal = (e * estimate(-1) + we * estimate(1)) / (e + we);
        g[i] = intp(axisShare(i), horizontal, vertical);
      });
      for (int r = 3; r < rows - 3; ++r) {
        for (int c = 3; c < cols - 3; c += 2) {
          // Change along the two diagonals: T + 1 steps down and right, T - 1 down and left.
          pd[(r * T + c) / 2] = highPass(r * T + c, T + 1);
          qd[(r * T + c) / 2] = highPass(r * T + c, T - 1);
        }
      }
      // Shares the low-pass buffer, so this stage must follow the green stage, the last to need
      // those values. Outermost sites also read diagonal slots that still hold low-pass values; a
      // separate buffer would feed them other numbers.
      std::vector<float>& pq = lpf;
      sites(4, false, [&](int i, int) {
        const float p = std::max(epssq, pd[(i - T - 1) / 2] + pd[i / 2] + pd[(i + T - 1) / 2 + 1]);
        const float q = std::max(epssq, qd[(i - T - 1) / 2 + 1] + qd[i / 2] + qd[(i + T - 1) / 2]);
        pq[i / 2] = p / (p + q);
      });
      sites(4, false, [&](int i, int own) {
        const float disc = decided(pq[i / 2], 0.25f * (pq[(i - T - 1) / 2] + pq[(i - T + 1) / 2] +
                                                       pq[(i + T - 1) / 2] + pq[(i + T + 1) / 2]));
        // The opposite colour at a red or blue site. Its measured samples lie on the diagonals,
        // and the loop never reads a value it has written itself.
        std::vector<float>& x = plane[2 - own];
        const auto gradient = [&](int s) {
          return eps + std::abs(x[i + s] - x[i - s]) + std::abs(x[i + s] - x[i + 3 * s]) +
                 std::abs(g[i] - g[i + 2 * s]);
        };
        const auto estimate = [&](int s) { return x[i + s] - g[i + s]; };
        const float nw = gradient(-T - 1), ne = gradient(-T + 1), sw = gradient(T - 1),
                    se = gradient(T + 1);
        const float p = (nw * estimate(T + 1) + se * estimate(-T - 1)) / (nw + se);
        const float q = (ne * estimate(T - 1) + sw * estimate(-T + 1)) / (ne + sw);
        x[i] = g[i] + intp(disc, q, p);
      });
      // Red and blue at the green sites. Along one axis the neighbours are measured, along the
      // other they come from the loop above, so this stage has to be last.
      sites(4, true, [&](int i, int) {
        const float disc = axisShare(i);
        for (const int c : {0, 2}) {
          std::vector<float>& x = plane[c];
          const auto gradient = [&](int s) {
            return eps + std::abs(g[i] - g[i + 2 * s]) + std::abs(x[i + s] - x[i - s]) +
                   std::abs(x[i + s] - x[i + 3 * s]);
          };
          const auto estimate = [&](int s) { return x[i + s] - g[i + s]; };
          const float n = gradient(-T), s = gradient(T), we = gradient(-1), e = gradient(1);
          const float vertical = (n * estimate(T) + s * estimate(-T)) / (n + s);
          const float horizontal = (e * estimate(-1) + we * estimate(1)) / (e + we);
          x[i] = g[i] + intp(disc, horizontal, vertical);
        }
      });
      for (int r = kMargin; r < rows - kMargin; ++r) {
        for (int c = kMargin; c < cols - kMargin; ++c) {
          for (int k = 0; k < 3; ++k) {
            const float v = plane[k][r * T + c];
            // Rounds halves away from zero, then clamps, since the estimates can leave the 16-bit
            // range.
            rgb(top + r, left + c)[k] = static_cast<uint16_t>(
                std::clamp(static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f), 0, 65535));
          }
        }
      }
    }
  }
  return rgb;
}

TEST(Demosaic, BilinearIsOpenCvsInsideTheOuterRing) {
  // OpenCV names a pattern by the second row's second and third samples.
  constexpr int kCodes[] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGR2RGB,
                            cv::COLOR_BayerRG2RGB};
  const cv::Mat raw = randomImage({50, 36}, CV_16UC1, 0, 65536);
  for (const BayerPattern pattern : kBayerPatterns) {
    cv::Mat expected;
    cv::cvtColor(raw, expected, kCodes[pattern]);
    const cv::Mat rgb = develop(raw, pattern, 1);  // the bilinear method's number for callers
    // OpenCV may differ by 1 here; the exact check below uses the cut-off mean instead.
    EXPECT_LE(maxDifference(interior(rgb, 1), interior(expected, 1)), 1) << pattern;

    // Exactly: the same-colour neighbours' mean, cut off rather than rounded.
    const cv::Mat_<uint16_t> samples = raw;
    const BayerLayout layout(pattern);
    cv::Mat_<cv::Vec3w> truncated(raw.size(), cv::Vec3w::all(0));
    for (int y = 1; y < raw.rows - 1; ++y) {
      for (int x = 1; x < raw.cols - 1; ++x) {
        for (int colour = 0; colour < 3; ++colour) {
          int sum = 0, count = 0;
          for (int i = 0; i < 9; ++i) {
            const int u = x + i % 3 - 1, v = y + i / 3 - 1;
            // The centre is skipped, which leaves a red or blue site with a count of 0 for its own
            // colour. That is harmless, because the own sample is taken there and the division is
            // not evaluated.
            if (i == 4 || layout.rgbIndexAt(u, v) != colour) continue;
            sum += samples(v, u);
            ++count;
          }
          truncated(y, x)[colour] = static_cast<uint16_t>(
              layout.rgbIndexAt(x, y) == colour ? samples(y, x) : sum / count);
        }
      }
    }
    EXPECT_EQ(maxDifference(interior(rgb, 1), interior(truncated, 1)), 0) << pattern;
  }
}

TEST(Demosaic, PpgEqualsItsPlainFormToTheLastPixel) {
  // Few levels make ties; the full range makes clipping.
  for (const double levels : {3.0, 65536.0}) {
    // Up to 6 pixels in either direction no site lies 3 inside, so only the border means and the
    // last pass act. An 8 by 8 image is the first here to use the directional green.
    for (const cv::Size size : {cv::Size(2, 2), {4, 12}, {6, 6}, {8, 8}, {30, 4}, {62, 70}}) {
      const cv::Mat raw = randomImage(size, CV_16UC1, 0, levels);
      for (const BayerPattern pattern : kBayerPatterns) {
        EXPECT_EQ(maxDifference(develop(raw, pattern, 2), plainPpg(raw, BayerLayout(pattern))), 0)
            << size << " pattern " << pattern;
      }
    }
  }
}

TEST(Demosaic, AhdAndRcdEqualTheirPlainFormsToTheLastPixel) {
  // Sizes around the tiles' steps: no tiles, one, and a second tile with a band of a few pixels.
  // Few levels make ties, dark ones reach the straight toe of the CIELab curve, the full range
  // makes clipping, and a soft chart is the ordinary case. Any method number but 1 to 3 means AHD.
  const struct {
    int method;
    cv::Mat (*plain)(const cv::Mat_<uint16_t>&, BayerLayout);
    cv::Size sizes[4];
  } kCases[] = {{7, plainAhd, {{10, 12}, {12, 262}, {262, 40}, {40, 36}}},
                {3, plainRcd, {{18, 20}, {20, 258}, {260, 40}, {40, 36}}}};
  for (const auto& test : kCases) {
    for (const cv::Size size : test.sizes) {
      for (const double levels : {3.0, 700.0, 65536.0, 0.0}) {
        // A level of 0 selects the chart. Four times its highest colour, 14400, is 57600, so
        // nothing saturates. It is mosaicked as RGGB but read under all four patterns, which is
        // fine because both sides get the same samples.
        const cv::Mat raw = levels > 0 ? randomImage(size, CV_16UC1, 0, levels)
                                       : mosaicOf(edgeChart(size) * 4, QBP_RGGB);
        for (const BayerPattern pattern : kBayerPatterns) {
          EXPECT_EQ(maxDifference(develop(raw, pattern, test.method),
                                  test.plain(raw, BayerLayout(pattern))),
                    0)
              << "method " << test.method << " " << size << " levels " << levels << " pattern "
              << pattern;
        }
      }
    }
  }
}

TEST(Demosaic, DirectionalMethodsBeatBilinearOnEdges) {
  const cv::Mat truth = edgeChart({300, 120});
  for (const BayerPattern pattern : kBayerPatterns) {
    const cv::Mat raw = mosaicOf(truth, pattern);
    const auto quality = [&](int method) {
      // Leaves out the outer 9 pixels, where the methods fall back on plain means. The peak of
      // 16383 lies above the chart's highest possible 14400.
      return psnr(interior(develop(raw, pattern, method), 9), interior(truth, 9), 16383);
    };
    const double bilinear = quality(kDemosaicBilinear);
    for (const int method : {kDemosaicPpg, kDemosaicAhd, kDemosaicRcd}) {
      EXPECT_GT(quality(method), bilinear + 5) << "method " << method << " pattern " << pattern;
    }
  }
}

TEST(Demosaic, ShowsNoSeamsBetweenTilesOrThreads) {
  // A crop puts the same pixels into one tile that the whole image spreads over four.
  const cv::Mat raw =
      mosaicOf(edgeChart({1000, 780}), QBP_GRBG) + randomImage({1000, 780}, CV_16UC1, 0, 200);
  // The even offsets keep the pattern's phase, so the crop can be developed as the same pattern.
  // It contains row and column 247, where RCD's tiles meet, yet is small enough for one such tile.
  const cv::Rect crop(160, 170, 180, 160);
  for (const int method : kMethods) {
    const cv::Mat whole = develop(raw, QBP_GRBG, method);
    const cv::Mat part = develop(raw(crop), QBP_GRBG, method);
    // RCD's chain of estimates reaches one pixel further than its tiles overlap.
    const double tolerance = method == kDemosaicRcd ? 1 : 0;
    EXPECT_LE(maxDifference(interior(whole(crop), 12), interior(part, 12)), tolerance) << method;

    // Lives until the end of this pass of the loop, so the next method's first two images are
    // developed before a new limit is set.
    const ScopedCpuCount serial(1);
    EXPECT_EQ(maxDifference(develop(raw, QBP_GRBG, method), whole), 0) << method;
  }
}

TEST(Demosaic, KeepsAFlatColourAtEverySize) {
  for (const cv::Size size : {cv::Size(2, 2), {4, 20}, {10, 12}, {18, 20}, {20, 22}, {260, 24}}) {
    // Channels at the top, near the bottom and in between, so overflow, drift or a mix-up of
    // colours would show.
    const cv::Mat flat(size, CV_16UC3, cv::Scalar(65535, 900, 3));
    for (const int method : kMethods) {
      EXPECT_EQ(maxDifference(develop(mosaicOf(flat, QBP_GBRG), QBP_GBRG, method), flat), 0)
          << size << " method " << method;
    }
  }
}

TEST(Demosaic, BordersRoundExceptInRcd) {
  // The greens around the first pixel are 1 and 2: their mean of 1.5 becomes 2 where borders round
  // and 1 in RCD, which cuts it off.
  const cv::Mat raw = (cv::Mat_<uint16_t>(2, 2) << 10, 1, 2, 30);
  EXPECT_EQ(develop(raw, QBP_RGGB, kDemosaicAhd).at<cv::Vec3w>(0, 0), cv::Vec3w(10, 2, 30));
  EXPECT_EQ(develop(raw, QBP_RGGB, kDemosaicRcd).at<cv::Vec3w>(0, 0), cv::Vec3w(10, 1, 30));
}

TEST(Demosaic, FillsASignedDestinationInPlaceAndCreatesAMissingOne) {
  const cv::Mat raw(8, 8, CV_16SC1, cv::Scalar(77));
  zvk::Mat given(8, 8, zvk::k16SC3), missing;
  const uint8_t* buffer = given.data;
  for (zvk::Mat* dst : {&given, &missing}) {
    demosaic(zvk::zvkView(raw), *dst, QBP_RGGB, kDemosaicPpg);
    // A row holds 8 * 3 = 24 values, so index 23 in row 7 is the last channel of the last pixel.
    EXPECT_EQ(dst->at<uint16_t>(7, 23), 77);
  }
  // The given image must keep both its memory and its signed type, although the samples are
  // written as 16-bit values.
  EXPECT_EQ(given.data, buffer);
  EXPECT_EQ(given.type(), zvk::k16SC3);
}

TEST(Demosaic, LabOfWhiteIsFullLightnessWithoutColour) {
  const uint16_t white[3] = {65535, 65535, 65535};
  int16_t lab[3];
  AHD_Demosaic::cielab(white, lab);
  // White maps to 1 on the curve, so lightness is (116 - 16) * 64 = 6400. The tolerance of 1
  // allows for float results cut off just below a whole number.
  EXPECT_NEAR(lab[0], 100 * 64, 1);
  EXPECT_NEAR(lab[1], 0, 1);
  EXPECT_NEAR(lab[2], 0, 1);
}

}  // namespace
}  // namespace zephyl::test

#include "reference.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zephyl::cpucnn::test {

using model::Layer;
using model::Tensor;

namespace {

double at(const Planes& p, const Tensor& t, int c, int y, int x) {
  return p[(static_cast<size_t>(c) * t.h + y) * t.w + x];
}

Planes convolve(const Layer& l, const Planes& in) {
  const Tensor& ti = l.in[0];
  const Tensor& to = l.out[0];
  const int kh = int(l.fields[0]), kw = int(l.fields[1]), sh = int(l.fields[2]),
            sw = int(l.fields[3]);
  const int dh = int(l.fields[4]), dw = int(l.fields[5]), group = int(l.fields[7]);
  const int top = int(l.fields[8]), left = int(l.fields[10]);
  const bool bias = l.fields[6] == 1;
  const float padValue = l.fields[14];
  const bool replicate = l.fields[12] == 1;
  const std::vector<float>& w = l.params[0].values;
  const int cg = ti.c / group, mg = to.c / group;
  Planes out(to.size());
  for (int m = 0; m < to.c; ++m) {
    const int g = m / mg;
    for (int y = 0; y < to.h; ++y)
      for (int x = 0; x < to.w; ++x) {
        double acc = bias ? l.params[1].values[m] : 0.0;
        for (int c = 0; c < cg; ++c)
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
              int sy = y * sh + ky * dh - top, sx = x * sw + kx * dw - left;
              double v;
              if (sy >= 0 && sy < ti.h && sx >= 0 && sx < ti.w)
                v = at(in, ti, g * cg + c, sy, sx);
              else if (replicate)
                v = at(in, ti, g * cg + c, std::clamp(sy, 0, ti.h - 1),
                       std::clamp(sx, 0, ti.w - 1));
              else
                v = padValue;
              acc += v * w[((static_cast<size_t>(m) * cg + c) * kh + ky) * kw + kx];
            }
        out[(static_cast<size_t>(m) * to.h + y) * to.w + x] = acc;
      }
  }
  return out;
}

// Framework 170 stores [input][output][ky][kx], 187 [output][input][ky][kx].
Planes deconvolve(const Layer& l, const Planes& in, int framework) {
  const Tensor& ti = l.in[0];
  const Tensor& to = l.out[0];
  const int kh = int(l.fields[0]), kw = int(l.fields[1]), sh = int(l.fields[2]),
            sw = int(l.fields[3]);
  const int dh = int(l.fields[4]), dw = int(l.fields[5]), group = int(l.fields[7]);
  const bool bias = l.fields[6] == 1, crop = l.fields[12] == 1;
  const int top = crop ? int(l.fields[8]) : 0, left = crop ? int(l.fields[10]) : 0;
  const std::vector<float>& w = l.params[0].values;
  const int ci = ti.c / group, co = to.c / group;
  Planes out(to.size());
  for (int o = 0; o < to.c; ++o)
    for (int p = 0; p < to.h * to.w; ++p)
      out[size_t(o) * to.h * to.w + p] = bias ? l.params[1].values[o] : 0.0;
  for (int g = 0; g < group; ++g)
    for (int i = 0; i < ci; ++i)
      for (int o = 0; o < co; ++o)
        for (int y = 0; y < ti.h; ++y)
          for (int x = 0; x < ti.w; ++x)
            for (int ky = 0; ky < kh; ++ky)
              for (int kx = 0; kx < kw; ++kx) {
                const int oy = y * sh + ky * dh - top, ox = x * sw + kx * dw - left;
                if (oy < 0 || oy >= to.h || ox < 0 || ox >= to.w) continue;
                const size_t base = static_cast<size_t>(g) * co * ci;
                const size_t index =
                    framework == 187 ? (base + size_t(o) * ci + i) : (base + size_t(i) * co + o);
                out[(size_t(g * co + o) * to.h + oy) * to.w + ox] +=
                    at(in, ti, g * ci + i, y, x) * w[(index * kh + ky) * kw + kx];
              }
  return out;
}

// Windows that reach past the map see its replicated edge (or the given border).
Planes pool(const Layer& l, const Planes& in) {
  const Tensor& ti = l.in[0];
  const Tensor& to = l.out[0];
  const int sw = int(l.fields[0]), sh = int(l.fields[1]), kw = int(l.fields[2]),
            kh = int(l.fields[3]);
  const bool global = l.fields[4] == 1, padded = l.fields[10] == 1, average = l.fields[11] == 1;
  const int top = padded ? int(l.fields[5]) : 0, left = padded ? int(l.fields[7]) : 0;
  const bool replicate = !padded || l.fields[9] == 1;
  Planes out(to.size());
  for (int c = 0; c < ti.c; ++c) {
    if (global) {
      double v = average ? 0.0 : -INFINITY;
      for (int p = 0; p < ti.h * ti.w; ++p) {
        const double cell = in[size_t(c) * ti.h * ti.w + p];
        v = average ? v + cell : std::max(v, cell);
      }
      out[to.dim == 1 ? size_t(c) : size_t(c) * to.h * to.w] = average ? v / (ti.h * ti.w) : v;
      continue;
    }
    for (int y = 0; y < to.h; ++y)
      for (int x = 0; x < to.w; ++x) {
        double v = average ? 0.0 : -INFINITY;
        for (int i = 0; i < kh; ++i)
          for (int j = 0; j < kw; ++j) {
            const int sy = y * sh + i - top, sx = x * sw + j - left;
            const bool inside = sy >= 0 && sy < ti.h && sx >= 0 && sx < ti.w;
            const double cell = inside || replicate ? at(in, ti, c, std::clamp(sy, 0, ti.h - 1),
                                                         std::clamp(sx, 0, ti.w - 1))
                                                    : 0.0;
            v = average ? v + cell : std::max(v, cell);
          }
        out[(size_t(c) * to.h + y) * to.w + x] = average ? v / (kh * kw) : v;
      }
  }
  return out;
}

}  // namespace

void Reference::runLayer(const Layer& l, int framework) {
  const auto input = [&](int k) -> const Planes& { return images_.at(l.in[k].number); };
  const Tensor& to = l.out[0];
  const size_t plane = size_t(to.h) * to.w;
  Planes out;
  switch (l.code) {
    case kInpImg:
      return;
    case kConv:
      out = convolve(l, input(0));
      break;
    case kDeconv:
      out = deconvolve(l, input(0), framework);
      break;
    case kPooling:
      out = pool(l, input(0));
      break;
    case kConcat:
      for (size_t k = 0; k < l.in.size(); ++k)
        out.insert(out.end(), input(int(k)).begin(), input(int(k)).end());
      break;
    case kBN: {
      out = input(0);
      const bool vec = l.in[0].dim == 1;
      for (size_t i = 0; i < out.size(); ++i) {
        const size_t c = vec ? i : i / plane;
        out[i] = double(l.params[1].values[c]) + double(l.params[0].values[c]) * out[i];
      }
      break;
    }
    case kScale: {
      out = input(0);
      const bool vec = l.in[0].dim == 1;
      for (size_t i = 0; i < out.size(); ++i) {
        const size_t c = vec ? i : i / plane;
        out[i] = out[i] * l.params[0].values[c] + (l.fields[0] == 1 ? l.params[1].values[c] : 0.0);
      }
      break;
    }
    case kRelu: {
      out = input(0);
      const int type = int(l.fields[0]);
      const std::vector<float>& s = l.params[0].values;
      for (size_t i = 0; i < out.size(); ++i) {
        const double slope = s.size() == 1 ? s[0] : s[l.in[0].dim == 1 ? i : i / plane];
        double& v = out[i];
        if (type == 0)
          v = std::max(v, 0.0);
        else if (type == 1 || type == 2)
          v = v > 0 ? v : slope * v;
        else
          v = std::min(std::max(v, 0.0), 6.0);
      }
      break;
    }
    case kSigmoid:
      out = input(0);
      for (double& v : out) v = 1.0 / (1.0 + std::exp(-v));
      break;
    default:
      throw std::runtime_error("no reference for this layer");
  }
  images_[to.number] = std::move(out);
}

void Reference::run(const std::vector<Layer>& layers, int framework) {
  for (const Layer& l : layers) runLayer(l, framework);
}

}  // namespace zephyl::cpucnn::test

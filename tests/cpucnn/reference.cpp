/*
 * Computes network layers with plain double-precision loops, one value at a time, favouring
 * directness over speed. Results live in images_, keyed by tensor number: run walks the layers in
 * order, and runLayer reads its inputs from that store, works out the layer and puts its result
 * back. The store must therefore hold the input image before run starts, and a layer must come
 * after those that feed it. Convolution, deconvolution, pooling and softmax have helpers of their
 * own, while the other kinds are worked out inside the switch. Layer settings arrive as positional
 * floats in fields, weights as float arrays in params.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace zephyl::cpucnn::test {

using model::Layer;
using model::Tensor;

namespace {

// Values are stored channel by channel, row by row. With h = 4 and w = 5, (c, y, x) = (1, 2, 3) is
// index (1 * 4 + 2) * 5 + 3 = 33. The cast comes first so that the whole product is computed in
// size_t. Bounds are not checked, so callers clamp or test coordinates beforehand.
double at(const Planes& p, const Tensor& t, int c, int y, int x) {
  return p[(static_cast<size_t>(c) * t.h + y) * t.w + x];
}

// Gathers: each output value sums its own window of the input, so no output depends on another.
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
  // The group count must divide both channel counts. With 4 inputs, 8 outputs and 2 groups, cg = 2
  // and mg = 4, so output 5 belongs to group 1 and reads input channels 2 and 3.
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
              // Dilation spaces the kernel cells dh and dw apart, and the padding shifts the
              // window up and left. With top = 1, the first kernel row of output row 0 falls on
              // source row -1, outside the map.
              int sy = y * sh + ky * dh - top, sx = x * sw + kx * dw - left;
              double v;
              if (sy >= 0 && sy < ti.h && sx >= 0 && sx < ti.w)
                v = at(in, ti, g * cg + c, sy, sx);
              else if (replicate)
                v = at(in, ti, g * cg + c, std::clamp(sy, 0, ti.h - 1),
                       std::clamp(sx, 0, ti.w - 1));
              else
                v = padValue;
              // Weights are ordered [output][input within the group][ky][kx]. Since m counts
              // outputs across all groups, no separate group offset is needed.
              acc += v * w[((static_cast<size_t>(m) * cg + c) * kh + ky) * kw + kx];
            }
        out[(static_cast<size_t>(m) * to.h + y) * to.w + x] = acc;
      }
  }
  return out;
}

// Framework 170 stores [input][output][ky][kx], 187 [output][input][ky][kx].
Planes deconvolve(const Layer& l, const Planes& in, int framework) {
  // Scatters, the reverse of convolve: each input value adds a weighted copy of the kernel to the
  // output, and overlapping copies accumulate.
  const Tensor& ti = l.in[0];
  const Tensor& to = l.out[0];
  const int kh = int(l.fields[0]), kw = int(l.fields[1]), sh = int(l.fields[2]),
            sw = int(l.fields[3]);
  const int dh = int(l.fields[4]), dw = int(l.fields[5]), group = int(l.fields[7]);
  const bool bias = l.fields[6] == 1, crop = l.fields[12] == 1;
  // The padding fields count only when fields[12] is 1; otherwise the full result is kept from its
  // top left corner.
  const int top = crop ? int(l.fields[8]) : 0, left = crop ? int(l.fields[10]) : 0;
  const std::vector<float>& w = l.params[0].values;
  const int ci = ti.c / group, co = to.c / group;
  Planes out(to.size());
  // The bias has to be in place first, because the loops below only add to out.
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
                // Cells outside the output are dropped, which is how the padding crops the result.
                if (oy < 0 || oy >= to.h || ox < 0 || ox >= to.w) continue;
                // A group owns co * ci kernels in either layout, so base is the same for both.
                // With ci = 2 and co = 3, input 1 and output 0 of the first group use kernel 1 for
                // framework 187 and kernel 3 for any other.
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
  // Strides come before kernel sizes here, and width before height, the opposite of the order in
  // convolve.
  const int sw = int(l.fields[0]), sh = int(l.fields[1]), kw = int(l.fields[2]),
            kh = int(l.fields[3]);
  const bool global = l.fields[4] == 1, padded = l.fields[10] == 1, average = l.fields[11] == 1;
  const int top = padded ? int(l.fields[5]) : 0, left = padded ? int(l.fields[7]) : 0;
  const bool replicate = !padded || l.fields[9] == 1;
  Planes out(to.size());
  for (int c = 0; c < ti.c; ++c) {
    if (global) {
      // Starting from minus infinity lets a map of negative values keep its true maximum.
      double v = average ? 0.0 : -INFINITY;
      for (int p = 0; p < ti.h * ti.w; ++p) {
        const double cell = in[size_t(c) * ti.h * ti.w + p];
        v = average ? v + cell : std::max(v, cell);
      }
      // A vector output keeps channel c at index c, a map output in the first cell of plane c.
      out[to.dim == 1 ? size_t(c) : size_t(c) * to.h * to.w] = average ? v / (ti.h * ti.w) : v;
      continue;
    }
    for (int y = 0; y < to.h; ++y)
      for (int x = 0; x < to.w; ++x) {
        double v = average ? 0.0 : -INFINITY;
        for (int i = 0; i < kh; ++i)
          for (int j = 0; j < kw; ++j) {
            // Without padding, top and left are 0, so a window can only run over the bottom or
            // right edge, where the clamp below repeats the last row or column.
            const int sy = y * sh + i - top, sx = x * sw + j - left;
            const bool inside = sy >= 0 && sy < ti.h && sx >= 0 && sx < ti.w;
            const double cell = inside || replicate ? at(in, ti, c, std::clamp(sy, 0, ti.h - 1),
                                                         std::clamp(sx, 0, ti.w - 1))
                                                    : 0.0;
            v = average ? v + cell : std::max(v, cell);
          }
        // The average divides by the full kernel area, border cells included. A 2x2 window with
        // one inside cell of 8 and three zero border cells gives 2.
        out[(size_t(c) * to.h + y) * to.w + x] = average ? v / (kh * kw) : v;
      }
  }
  return out;
}

size_t planeOf(const Tensor& t) { return size_t(t.h) * t.w; }

// Softmax lines by axis code: (dimensions, axis) picks the stride of a line.
Planes softmax(const Planes& in, const Tensor& t, int axis) {
  // Each case describes the lines to normalise: count lines of length values, step apart, with
  // line l starting at first(l). The loop at the end then treats every shape alike.
  Planes out(in.size());
  const size_t h = t.h, w = t.w, c = t.c;
  size_t count, length, step;
  std::function<size_t(size_t)> first;
  // The key joins both numbers: three dimensions with axis 769 make 3769. Pairs not listed take
  // the default, which normalises along each row of every channel.
  switch (t.dim * 1000 + axis) {
    case 1256:
      count = 1, length = w, step = 1, first = [](size_t) { return size_t{0}; };
      break;
    case 2512:
      count = w, length = h, step = w, first = [](size_t l) { return l; };
      break;
    case 2513:
      count = h, length = w, step = 1, first = [w](size_t l) { return l * w; };
      break;
    case 3768:
      count = h * w, length = c, step = h * w, first = [](size_t l) { return l; };
      break;
    case 3769:
      count = c * w, length = h, step = w,
      first = [h, w](size_t l) { return l / w * h * w + l % w; };
      break;
    default:
      count = c * h, length = w, step = 1, first = [w](size_t l) { return l * w; };
      break;
  }
  for (size_t l = 0; l < count; ++l) {
    double m = -INFINITY, sum = 0;
    // Subtracting the maximum leaves the ratios unchanged but makes the largest exponential 1, so
    // large inputs cannot overflow. Two values of 1000 give 0.5 each instead of infinity over
    // infinity.
    for (size_t k = 0; k < length; ++k) m = std::max(m, in[first(l) + k * step]);
    for (size_t k = 0; k < length; ++k) sum += std::exp(in[first(l) + k * step] - m);
    for (size_t k = 0; k < length; ++k)
      out[first(l) + k * step] = std::exp(in[first(l) + k * step] - m) / sum;
  }
  return out;
}

}  // namespace

// Most cases build their result in out and leave storing it to the end of the function, so the
// inputs stay intact while they are read. The input image and slice cases return early instead.
void Reference::runLayer(const Layer& l, int framework) {
  const auto input = [&](int k) -> const Planes& { return images_.at(l.in[k].number); };
  const Tensor& to = l.out[0];
  const size_t plane = size_t(to.h) * to.w;
  Planes out;
  switch (l.code) {
    case kInpImg:
      // Nothing is computed or stored, since the image must already be in images_.
      return;
    case kConv:
      // The weights span the whole map, one plane of them per channel, and each channel is reduced
      // to a single weighted sum of its own values.
      if (l.fields[15] == 1) {  // one value a channel
        const Tensor& ti = l.in[0];
        out.assign(to.size(), 0.0);
        for (int c = 0; c < ti.c; ++c) {
          double acc = l.fields[6] == 1 ? l.params[1].values[c] : 0.0;
          for (size_t p = 0; p < planeOf(ti); ++p)
            acc += input(0)[c * planeOf(ti) + p] * l.params[0].values[c * planeOf(ti) + p];
          out[c] = acc;
        }
        break;
      }
      out = convolve(l, input(0));
      break;
    case kDeconv:
      out = deconvolve(l, input(0), framework);
      break;
    case kPooling:
      out = pool(l, input(0));
      break;
    case kConcat: {
      // The rows and columns of a two-dimensional map join as the height and width of an image,
      // vectors as its width.
      const int code = int(l.fields[0]);
      const int axis = code == 512 ? 769 : code == 513 || code == 256 ? 770 : code;
      out.assign(to.size(), 0.0);
      // The offset moves along the joined axis only. Joining parts of 3 and 5 channels puts
      // channel 0 of the second part at channel 3.
      int offset = 0;
      for (size_t k = 0; k < l.in.size(); ++k) {
        const Tensor& part = l.in[k];
        for (int c = 0; c < part.c; ++c)
          for (int y = 0; y < part.h; ++y)
            for (int x = 0; x < part.w; ++x)
              out[(size_t(c + (axis == 768 ? offset : 0)) * to.h + y + (axis == 769 ? offset : 0)) *
                      to.w +
                  x + (axis == 770 ? offset : 0)] = at(input(int(k)), part, c, y, x);
        offset += axis == 768 ? part.c : axis == 769 ? part.h : part.w;
      }
      break;
    }
    case kBN: {
      out = input(0);
      const bool vec = l.in[0].dim == 1;
      for (size_t i = 0; i < out.size(); ++i) {
        // A vector has one parameter per value, a map one per channel. With 20 values in a plane,
        // index 47 belongs to channel 2.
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
        // params[1] is read only when fields[0] is 1.
        out[i] = out[i] * l.params[0].values[c] + (l.fields[0] == 1 ? l.params[1].values[c] : 0.0);
      }
      break;
    }
    case kRelu: {
      out = input(0);
      const int type = int(l.fields[0]);
      const std::vector<float>& s = l.params[0].values;
      for (size_t i = 0; i < out.size(); ++i) {
        // A single slope serves every value; otherwise there is one per channel, or one per value
        // of a vector.
        const double slope = s.size() == 1 ? s[0] : s[l.in[0].dim == 1 ? i : i / plane];
        double& v = out[i];
        // Type 0 cuts negatives to zero, types 1 and 2 multiply them by the slope, and any other
        // type also caps at 6. With slope 0.1, -2 becomes -0.2 under type 1, and 7.5 becomes 6
        // under the capped type.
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
    case kDropOut:
      out = input(0);
      // No value is dropped at random: all are scaled by one factor, so the result is repeatable.
      for (double& v : out) v *= l.fields[0];
      break;
    case kEltwise: {
      const int op = int(l.fields[0]);
      const bool weighted = !l.params.empty() && !l.params[0].values.empty();
      out.assign(to.size(), 0.0);
      for (size_t i = 0; i < out.size(); ++i) {
        const size_t c = i / plane;
        // Operations 3 and 4 use the first input only, with one factor or addend per channel. The
        // others combine all inputs, and a weighted sum takes one weight per input, so weights 1
        // and -1 give a difference.
        if (op == 3 || op == 4) {
          const double k = l.params[0].values[c];
          out[i] = op == 3 ? k * input(0)[i] : k + input(0)[i];
          continue;
        }
        // The start value is neutral for its operation, so the first input passes through
        // unchanged.
        double v = op == 0 ? 1.0 : op == 1 ? 0.0 : -INFINITY;
        for (size_t k = 0; k < l.in.size(); ++k) {
          const double x = input(int(k))[i] * (op == 1 && weighted ? l.params[0].values[k] : 1.0);
          v = op == 0 ? v * x : op == 1 ? v + x : std::max(v, x);
        }
        out[i] = v;
      }
      break;
    }
    case kFC: {
      const Planes& x = input(0);
      const std::vector<float>& w = l.params[0].values;
      out.assign(to.size(), 0.0);
      for (size_t o = 0; o < out.size(); ++o) {
        double acc = l.fields[0] == 1 ? l.params[1].values[o] : 0.0;
        // The input counts as one flat run of values whatever its shape, and each output owns a
        // consecutive row of x.size() weights.
        for (size_t j = 0; j < x.size(); ++j) acc += x[j] * w[o * x.size() + j];
        out[o] = acc;
      }
      break;
    }
    case kLrn: {
      const Planes& x = input(0);
      const int size = int(l.fields[0]), half = size / 2, region = int(l.fields[3]);
      const double alpha = l.fields[1], beta = l.fields[2];
      const Tensor& t = l.in[0];
      out.assign(to.size(), 0.0);
      for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
          for (int xx = 0; xx < t.w; ++xx) {
            double sum = 0;
            // The window from `half` before each value, as far as the image reaches.
            const auto first = [half](int at) { return std::max(at - half, 0); };
            // The window is [at - half, at - half + size), cut to the image. With size 5, position
            // 1 covers cells 0 to 3. The 64-bit sum keeps a very large size from overflowing
            // before the cut.
            const auto end = [half, size](int at, int extent) {
              return int(std::min<int64_t>(int64_t{at} - half + size, extent));
            };
            // Region 0 sums squares across neighbouring channels at one position; any other value
            // sums over a square inside the same channel. Both divide by the nominal window size,
            // even where the edge has cut the window.
            if (region == 0) {
              for (int k = first(c); k < end(c, t.c); ++k) sum += std::pow(at(x, t, k, y, xx), 2);
              sum *= alpha / size;
            } else {
              for (int sy = first(y); sy < end(y, t.h); ++sy)
                for (int sx = first(xx); sx < end(xx, t.w); ++sx)
                  sum += std::pow(at(x, t, c, sy, sx), 2);
              sum *= alpha / (double(size) * size);
            }
            out[(size_t(c) * t.h + y) * t.w + xx] = at(x, t, c, y, xx) * std::pow(1.0 + sum, -beta);
          }
      break;
    }
    case kSoftmax:
      out = softmax(input(0), l.in[0], int(l.fields[0]));
      break;
    case kUpSample: {
      const Tensor& t = l.in[0];
      const int f = int(l.fields[0]);
      const std::vector<float>& s = l.params[0].values;
      out.assign(to.size(), 0.0);
      // Each input cell is repeated f times both ways: with f = 2, output columns 0 and 1 read
      // input column 0. The scale is shared or one per channel.
      for (int c = 0; c < to.c; ++c)
        for (int y = 0; y < to.h; ++y)
          for (int x = 0; x < to.w; ++x)
            out[(size_t(c) * to.h + y) * to.w + x] =
                s[s.size() == 1 ? 0 : c] * at(input(0), t, c, y / f, x / f);
      break;
    }
    case kNormalize: {
      const Tensor& t = l.in[0];
      const bool spatial = l.fields[0] != 0, channel = l.fields[1] != 0, shared = l.fields[2] != 0;
      const double eps = l.fields[3];
      const Planes& x = input(0);
      const std::vector<float>& g = l.params[0].values;
      out.assign(to.size(), 0.0);
      // Each sum of squares starts at eps, so with a positive eps an all-zero input divides by
      // sqrt(eps) rather than by zero.
      double whole = eps;
      for (double v : x) whole += v * v;
      for (int c = 0; c < t.c; ++c) {
        double own = eps;
        for (size_t p = 0; p < planeOf(t); ++p) own += std::pow(x[c * planeOf(t) + p], 2);
        for (size_t p = 0; p < planeOf(t); ++p) {
          double q = whole;
          // Three norms are possible: across the channels at each position when spatial is off,
          // whatever channel says; within one channel when only spatial is on; over the entire
          // input when both are on.
          if (!spatial) {
            q = eps;
            for (int k = 0; k < t.c; ++k) q += std::pow(x[k * planeOf(t) + p], 2);
          } else if (!channel) {
            q = own;
          }
          out[c * planeOf(t) + p] = x[c * planeOf(t) + p] / std::sqrt(q) * g[shared ? 0 : c];
        }
      }
      break;
    }
    case kResizeBilinear: {
      const Tensor& t = l.in[0];
      // With a = 1 the corners line up, so the last output cell lands on the last input cell.
      // Going from 2 columns to 4, the step is 1/3 and column 3 reads position 1; with a = 0 the
      // step is 0.5 and it reads 1.5.
      const double a = l.fields[0] == 1 ? 1 : 0;
      const double sx = (t.w - a) / (to.w - a), sy = (t.h - a) / (to.h - a);
      out.assign(to.size(), 0.0);
      for (int c = 0; c < to.c; ++c)
        for (int y = 0; y < to.h; ++y)
          for (int x = 0; x < to.w; ++x) {
            const double fy = sy * y, fx = sx * x;
            const int y0 = std::min(int(fy), t.h - 1), x0 = std::min(int(fx), t.w - 1);
            // At the far edge both neighbours become the last cell, so the blend returns that cell
            // whatever the fraction is.
            const int y1 = std::min(y0 + 1, t.h - 1), x1 = std::min(x0 + 1, t.w - 1);
            const double dy = fy - y0, dx = fx - x0;
            const Planes& p = input(0);
            const double top =
                at(p, t, c, y0, x0) + dx * (at(p, t, c, y0, x1) - at(p, t, c, y0, x0));
            const double bottom =
                at(p, t, c, y1, x0) + dx * (at(p, t, c, y1, x1) - at(p, t, c, y1, x0));
            out[(size_t(c) * to.h + y) * to.w + x] = top + dy * (bottom - top);
          }
      break;
    }
    case kSlice: {
      // As for the concatenation: a map's rows and columns, a vector's values.
      const int code = int(l.fields[0]);
      const int axis = code == 512 ? 769 : code == 513 || code == 256 ? 770 : code;
      const Tensor& t = l.in[0];
      int offset = 0;
      // The parts are cut one after another along the axis, in the order of l.out, each starting
      // where the previous one ended. There are several outputs, so each is stored here rather
      // than by the shared store at the end.
      for (const Tensor& part : l.out) {
        Planes piece(part.size());
        for (int c = 0; c < part.c; ++c)
          for (int y = 0; y < part.h; ++y)
            for (int x = 0; x < part.w; ++x)
              piece[(size_t(c) * part.h + y) * part.w + x] =
                  at(input(0), t, c + (axis == 768 ? offset : 0), y + (axis == 769 ? offset : 0),
                     x + (axis == 770 ? offset : 0));
        offset += axis == 768 ? part.c : axis == 769 ? part.h : part.w;
        images_[part.number] = std::move(piece);
      }
      return;
    }
    case kFlatten:
    case kReshape:
      // Only the shape changes, and that is held by the tensor; the values keep their order.
      out = input(0);
      break;
    case kShuffleChannel: {
      // Channel g * k + i moves to i * groups + g. Six channels in 2 groups come out in the order
      // 0, 3, 1, 4, 2, 5.
      const int groups = int(l.fields[0]), k = l.in[0].c / groups;
      out.assign(to.size(), 0.0);
      for (int g = 0; g < groups; ++g)
        for (int i = 0; i < k; ++i)
          std::copy_n(input(0).begin() + (g * k + i) * plane, plane,
                      out.begin() + (i * groups + g) * plane);
      break;
    }
    case kPermute: {
      // Each row names the input axis (0 channel, 1 row, 2 column) that feeds the output's
      // channel, row and column. Order 3 puts channels last: a 2x4x5 input becomes 4x5x2, and (1,
      // 2, 3) moves to (2, 3, 1).
      static constexpr int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                          {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
      const int* axes = kAxes[int(l.fields[0])];
      const Tensor& t = l.in[0];
      out.assign(to.size(), 0.0);
      for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
          for (int x = 0; x < t.w; ++x) {
            const int idx[3] = {c, y, x};
            out[(size_t(idx[axes[0]]) * to.h + idx[axes[1]]) * to.w + idx[axes[2]]] =
                at(input(0), t, c, y, x);
          }
      break;
    }
    case kUnpooling: {
      // The first input supplies the values, the second the places: each value goes where the
      // second input has its maximum within the matching window. The remaining cells stay 0, and
      // the output must have the second input's height and width, which index it below.
      const Tensor &tv = l.in[0], &tp = l.in[1];
      const int kh = int(l.fields[6]), kw = int(l.fields[7]), sh = int(l.fields[8]),
                sw = int(l.fields[9]);
      const int top = int(l.fields[10]), left = int(l.fields[11]);
      out.assign(to.size(), 0.0);
      for (int c = 0; c < tp.c; ++c)
        for (int y = 0; y < tv.h; ++y)
          for (int x = 0; x < tv.w; ++x) {
            const int hs = std::max(y * sh - top, 0), ws = std::max(x * sw - left, 0);
            const int he = std::min(y * sh - top + kh, tp.h),
                      we = std::min(x * sw - left + kw, tp.w);
            int by = hs, bx = ws;
            for (int i = hs; i < he; ++i)
              for (int j = ws; j < we; ++j)
                if (at(input(1), tp, c, i, j) > at(input(1), tp, c, by, bx)) by = i, bx = j;
            out[(size_t(c) * tp.h + by) * tp.w + bx] = at(input(0), tv, c, y, x);
          }
      break;
    }
    case kRoiPool: {
      const Tensor &tm = l.in[0], &tr = l.in[1];
      const Planes& rois = input(1);
      const double s = l.fields[1];
      const bool average = l.fields[0] != 0;
      // Only the last row of the region tensor is used, and its first four values are read as x1,
      // y1, x2, y2.
      const size_t last = size_t(tr.h - 1) * tr.w;
      // Halves round up, also below zero: -2.5 becomes -2, where std::round would give -3.
      const auto scaled = [&](size_t k) { return int(std::floor(rois[last + k] * s + 0.5)); };
      const int x1 = scaled(0), y1 = scaled(1), x2 = scaled(2), y2 = scaled(3);
      // Both corners belong to the region, hence the + 1. The lower bound of 1 keeps the bin size
      // positive when the corners are reversed.
      const double bw = double(std::max(x2 - x1 + 1, 1)) / to.w,
                   bh = double(std::max(y2 - y1 + 1, 1)) / to.h;
      out.assign(to.size(), 0.0);
      for (int c = 0; c < to.c; ++c)
        for (int py = 0; py < to.h; ++py)
          for (int px = 0; px < to.w; ++px) {
            // Bins start at the floor and end at the ceiling, so neighbours may share cells but
            // leave no gap. A region 7 rows high in 3 bins has bh = 2.33: bin 0 covers rows 0 to 2
            // and bin 1 rows 2 to 4, counted from y1.
            const int hs = std::clamp(int(py * bh) + y1, 0, tm.h),
                      he = std::clamp(y1 + int(std::ceil((py + 1) * bh)), 0, tm.h);
            const int ws = std::clamp(int(px * bw) + x1, 0, tm.w),
                      we = std::clamp(x1 + int(std::ceil((px + 1) * bw)), 0, tm.w);
            double v = 0;
            // A bin wholly outside the map yields 0 instead of minus infinity or a division by
            // zero.
            if (he > hs && we > ws) {
              v = average ? 0.0 : -INFINITY;
              for (int y = hs; y < he; ++y)
                for (int x = ws; x < we; ++x)
                  v = average ? v + at(input(0), tm, c, y, x)
                              : std::max(v, at(input(0), tm, c, y, x));
              // Unlike in pool, the divisor is the number of cells actually read.
              if (average) v /= (he - hs) * (we - ws);
            }
            out[(size_t(c) * to.h + py) * to.w + px] = v;
          }
      break;
    }
    // An unsupported layer stops the run here, before anything is stored for it.
    default:
      throw std::runtime_error("no reference for this layer");
  }
  images_[to.number] = std::move(out);
}

// Results of all layers stay in images_ afterwards, intermediate ones included, unless a later
// layer writes to the same number.
void Reference::run(const std::vector<Layer>& layers, int framework) {
  for (const Layer& l : layers) runLayer(l, framework);
}

}  // namespace zephyl::cpucnn::test

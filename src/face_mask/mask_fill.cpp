/*
 * Draws shapes and outlines into masks and fills or replaces areas of them. Several functions take
 * two optional callbacks: a null match means equality with ref, and a null fn means that value
 * itself is stored. Circle, ellipse and polygon keep to the mask's bounds, while MaskDrawLine
 * relies on its caller for that. The two seeded fills read rcMask as the area they may enter and
 * leave it as the box they filled, so a second fill over the former area needs rcMask restored
 * first.
 */
#include "face_mask/mask_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/base_memory.h"

namespace zephyl {
namespace {

bool matches(QvslMatchFn match, int64_t pixel, int64_t ref) {
  return match ? match(pixel, ref) != 0 : pixel == ref;
}

uint8_t newValue(QvslPixelFn fn, int64_t pixel, int64_t value) {
  // The result is cut to its low byte, so a fn that returns 256 stores 0 and one that returns -1
  // stores 255.
  return static_cast<uint8_t>((fn ? fn(pixel, value) : value) & 0xFF);
}

// The box of what a fill touched, in region coordinates; inclusive.
struct FillBox {
  int64_t minX, minY, maxX, maxY;
  void add(int64_t x0, int64_t x1, int64_t y) {
    minX = std::min(minX, x0), maxX = std::max(maxX, x1);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  // Shifts the box by the region's origin and adds 1 to make right and bottom exclusive: with
  // r.left = 10, columns 3 to 7 become 13 to 18.
  QvslRect inMask(const QvslMask& m) const {
    const QvslRect& r = m.rcMask;
    return {static_cast<int32_t>(r.left + minX), static_cast<int32_t>(r.top + minY),
            static_cast<int32_t>(std::min(r.left + maxX + 1, m.dwWidth)),
            static_cast<int32_t>(std::min(r.top + maxY + 1, m.dwHeight))};
  }
};

}  // namespace

// Steps along the longer axis so the line has no gaps, and solves the two-point equation for the
// other coordinate: from (2, 0) to (4, 4), row 2 gives -12 / -4 = 3. Nothing is clipped, so both
// ends must lie in the plane at base. Both ends are drawn, but a line whose ends coincide draws
// nothing.
void MaskDrawLine(uint8_t* base, int64_t line, int64_t xa, int64_t ya, int64_t xb, int64_t yb,
                  QvslPixelFn fn, int64_t value) {
  auto draw = [&](int64_t x, int64_t y) {
    uint8_t& p = base[y * line + x];
    p = newValue(fn, p, value);
  };
  if (std::abs(yb - ya) >= std::abs(xb - xa)) {
    if (yb == ya) return;
    if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
    for (int64_t y = ya; y <= yb; ++y) draw((y * (xa - xb) + xb * ya - xa * yb) / (ya - yb), y);
  } else {
    if (xa > xb) std::swap(xa, xb), std::swap(ya, yb);
    for (int64_t x = xa; x <= xb; ++x) draw(x, (x * (ya - yb) + xa * yb - xb * ya) / (xa - xb));
  }
}

QvslResult qenvslr_MaskDrawCircle(QvslMask* m, const int32_t centre[2], uint64_t r, uint8_t value) {
  if (m == nullptr || centre == nullptr) return kQvslBadParam;
  const int64_t cx = centre[0], cy = centre[1], rr = static_cast<int64_t>(r);
  // The loop bounds clip the circle's box to the mask, so the centre may lie outside. The rim is
  // included: r = 0 paints one pixel, r = 1 the centre and its four direct neighbours.
  for (int64_t y = std::max<int64_t>(cy - rr, 0); y < std::min(cy + rr + 1, m->dwHeight); ++y) {
    uint8_t* row = maskRow(*m, y);
    for (int64_t x = std::max<int64_t>(cx - rr, 0); x < std::min(cx + rr + 1, m->dwWidth); ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr * rr) row[x] = value;
    }
  }
  return kQvslOk;
}

namespace {

uint64_t distance(int64_t dx, int64_t dy) {
  return static_cast<uint64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

}  // namespace

// The first and third points in p are opposite ends of one axis, so their midpoint is the centre;
// the second is an end of the other axis. A pixel belongs when its distances to the two foci add
// up to at most twice the major radius, which works at any tilt. An axis of length 0 draws
// nothing.
QvslResult qenvslr_MaskDrawEllipse(QvslMask* m, const int32_t p[6], uint8_t value) {
  const int32_t cx = (p[0] + p[4]) / 2, cy = (p[1] + p[5]) / 2;
  const uint64_t a = distance(p[0] - cx, p[1] - cy), b = distance(p[2] - cx, p[3] - cy);
  if (a == 0 || b == 0) return kQvslOk;
  const int32_t centre[2] = {cx, cy};
  if (a == b) return qenvslr_MaskDrawCircle(m, centre, a, value);
  const auto major = static_cast<int64_t>(std::max(a, b)),
             minor = static_cast<int64_t>(std::min(a, b));
  const int32_t* end = b > a ? p + 2 : p;  // an end of the major axis
  const auto c =
      static_cast<int64_t>(std::sqrt(static_cast<double>(major * major - minor * minor)));
  // The offset from the centre to a focus: radii 5 and 3 give c = 4, so an end 5 pixels to the
  // right puts the foci 4 to either side.
  const int64_t ox = (end[0] - cx) * c / major, oy = (end[1] - cy) * c / major;
  for (int64_t y = std::max<int64_t>(cy - major, 0);
       y < std::min<int64_t>(cy + major + 1, m->dwHeight); ++y) {
    uint8_t* row = maskRow(*m, y);
    for (int64_t x = std::max<int64_t>(cx - major, 0);
         x < std::min<int64_t>(cx + major + 1, m->dwWidth); ++x) {
      const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 > major * major) continue;
      if (d2 <= minor * minor ||
          distance(x - cx - ox, y - cy - oy) + distance(x - cx + ox, y - cy + oy) <=
              uint64_t(2 * major)) {
        row[x] = value;
      }
    }
  }
  return kQvslOk;
}

QvslResult qenvslr_MaskFillPolygon(void* hMemMgr, QvslMask* m, const int32_t* points, int32_t count,
                                   uint8_t value) {
  if (points == nullptr || count <= 2 || m == nullptr) return kQvslBadParam;
  if (m->dwWidth <= 1 || m->dwHeight <= 1) return kQvslOk;
  ManagedArray<int64_t> pts(hMemMgr, size_t(2) * count);
  if (!pts) return kQvslNoMemory;
  int64_t minX = m->dwWidth, maxX = 0, minY = m->dwHeight, maxY = 0;
  for (int32_t i = 0; i < count; ++i) {
    pts[2 * i] = std::clamp<int64_t>(points[2 * i], 0, m->dwWidth - 1);
    pts[2 * i + 1] = std::clamp<int64_t>(points[2 * i + 1], 0, m->dwHeight - 1);
    minX = std::min(minX, pts[2 * i]), maxX = std::max(maxX, pts[2 * i]);
    minY = std::min(minY, pts[2 * i + 1]), maxY = std::max(maxY, pts[2 * i + 1]);
  }
  const int64_t left = std::max<int64_t>(minX - 1, 0), right = std::min(maxX + 2, m->dwWidth);
  const int64_t top = std::max<int64_t>(minY - 1, 0), bottom = std::min(maxY + 2, m->dwHeight);
  ManagedArray<int64_t> crossings(hMemMgr, size_t(std::max<int64_t>(count, m->lLine) + 2));
  if (!crossings) return kQvslNoMemory;
  for (int64_t y = top; y < bottom; ++y) {
    int64_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t j = i == 0 ? count - 1 : i - 1;
      const int64_t x0 = pts[2 * i], y0 = pts[2 * i + 1], x1 = pts[2 * j], y1 = pts[2 * j + 1];
      // A sloping edge owns the rows after its upper end down to and including its lower end. A
      // vertex where the outline carries on downwards is then counted once, which keeps the sorted
      // crossings in pairs.
      if (y0 == y1) {
        if (y == 0 && y0 == 0) crossings[n++] = x0;
      } else if ((y0 < y && y <= y1) || (y1 < y && y <= y0)) {
        crossings[n++] = x0 + ((y - y0) * (x1 - x0)) / (y1 - y0);
      }
    }
    std::sort(crossings.data(), crossings.data() + n);
    uint8_t* row = maskRow(*m, y);
    for (int64_t k = 0; k + 1 < n && crossings[k] < right; k += 2) {
      for (int64_t x = std::max(crossings[k], left); x < std::min(crossings[k + 1], right); ++x)
        row[x] = value;
    }
  }
  // The region becomes the polygon's box with a margin of one pixel where the mask has room:
  // corners (2, 1) and (6, 5) give 1, 0, 8, 7.
  m->rcMask = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
               static_cast<int32_t>(bottom)};
  return kQvslOk;
}

void qenvslr_MaskDrawHull(QvslMask* m, QvslMatchFn match, int64_t ref, QvslPixelFn fn,
                          int64_t value) {
  const QvslRect r = m->rcMask;
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  uint8_t* base = maskRow(*m, r.top) + r.left;
  auto at = [&](int64_t x, int64_t y) { return matches(match, base[y * m->lLine + x], ref); };
  // The four extremes and the runs at them.
  int64_t leftX = w, rightX = -1, topY = -1, bottomY = -1;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      if (!at(x, y)) continue;
      if (topY < 0) topY = y;
      bottomY = y;
      leftX = std::min(leftX, x), rightX = std::max(rightX, x);
    }
  }
  if (topY < 0) return;
  auto rowSpan = [&](int64_t y, int64_t& lo, int64_t& hi) {
    lo = w, hi = -1;
    for (int64_t x = 0; x < w; ++x) {
      if (at(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
    }
  };
  auto columnSpan = [&](int64_t x, int64_t& lo, int64_t& hi) {
    lo = h, hi = -1;
    for (int64_t y = 0; y < h; ++y) {
      if (at(x, y)) lo = std::min(lo, y), hi = std::max(hi, y);
    }
  };
  int64_t topLo, topHi, bottomLo, bottomHi, leftLo, leftHi, rightLo, rightHi;
  // All four spans are measured before the first line is drawn, because drawing changes the pixels
  // that at() tests. A span runs between the outermost matches, even across gaps.
  rowSpan(topY, topLo, topHi);
  rowSpan(bottomY, bottomLo, bottomHi);
  columnSpan(leftX, leftLo, leftHi);
  columnSpan(rightX, rightLo, rightHi);
  const int64_t line = m->lLine;
  MaskDrawLine(base, line, topLo, topY, topHi, topY, fn, value);
  MaskDrawLine(base, line, bottomLo, bottomY, bottomHi, bottomY, fn, value);
  MaskDrawLine(base, line, leftX, leftLo, leftX, leftHi, fn, value);
  MaskDrawLine(base, line, rightX, rightLo, rightX, rightHi, fn, value);
  // A chain walks rows from a corner run toward a side extreme, joining the outermost pixels.
  auto chain = [&](int64_t x, int64_t y, int64_t endY, bool fromLeft) {
    const int64_t step = endY >= y ? 1 : -1;
    for (int64_t row = y + step; step > 0 ? row <= endY : row >= endY; row += step) {
      int64_t found = -1;
      if (fromLeft) {
        for (int64_t c = leftX; c < w && found < 0; ++c) found = at(c, row) ? c : -1;
      } else {
        for (int64_t c = rightX; c >= 0 && found < 0; --c) found = at(c, row) ? c : -1;
      }
      // Rows whose outermost match lies further in than the current point are passed over, so the
      // chain never turns inwards. On the left, from column 5, matches at 7, 4 and 2 give lines to
      // 4 and then to 2.
      if (found < 0 || (fromLeft ? found > x : found < x)) continue;
      MaskDrawLine(base, line, x, y, found, row, fn, value);
      x = found, y = row;
    }
  };
  chain(topLo, topY, leftLo, true);
  chain(bottomLo, bottomY, leftHi, true);
  chain(topHi, topY, rightLo, false);
  chain(bottomHi, bottomY, rightHi, false);
}

int64_t qenvslr_MaskReplace(QvslMask* m, QvslMatchFn match, int64_t ref, QvslPixelFn fn,
                            int64_t value) {
  int64_t changed = 0;
  for (int64_t y = m->rcMask.top; y < m->rcMask.bottom; ++y) {
    uint8_t* row = maskRow(*m, y);
    for (int64_t x = m->rcMask.left; x < m->rcMask.right; ++x) {
      if (!matches(match, row[x], ref)) continue;
      const uint8_t v = newValue(fn, row[x], value);
      // Compared before the store, so a match whose value stays the same is not counted.
      changed += v != row[x];
      row[x] = v;
    }
  }
  return changed;
}

void qenvslr_MaskReplaceInRect(QvslMask* m, int64_t from, uint8_t to) {
  for (int64_t y = m->rcMask.top; y < m->rcMask.bottom; ++y) {
    uint8_t* row = maskRow(*m, y);
    for (int64_t x = m->rcMask.left; x < m->rcMask.right; ++x) {
      if (row[x] == from) row[x] = to;
    }
  }
}

int64_t qenvslr_MaskFillBySeed(void* hMemMgr, QvslMask* m, int64_t sx, int64_t sy,
                               QvslMatchFn match, int64_t ref, QvslPixelFn fn, int64_t value) {
  const QvslRect r = m->rcMask;
  const int64_t wr = r.right - r.left, hr = r.bottom - r.top;
  const int64_t x0 = sx - r.left, y0 = sy - r.top;
  if (wr <= 0 || hr <= 0 || x0 < 0 || y0 < 0 || x0 >= wr || y0 >= hr) return 0;
  // Each pixel enters the stack at most once, so it never runs out and the fill never stops
  // part-way.
  ManagedArray<int32_t> stack(hMemMgr, static_cast<size_t>(wr * hr));
  ManagedArray<uint8_t> seen(hMemMgr, static_cast<size_t>(wr * hr));
  if (!stack || !seen) return kQvslNoMemory;
  std::fill_n(seen.data(), wr * hr, 0);
  int64_t top = 0, count = 0;
  FillBox box{x0, y0, x0, y0};
  auto push = [&](int64_t x, int64_t y) {
    // Marking at the push, not at the pop, stops several neighbours from stacking the same pixel.
    // It also ends the fill when the new value still matches.
    if (seen[y * wr + x]) return;
    seen[y * wr + x] = 1;
    stack[top++] = static_cast<int32_t>(y * wr + x);
  };
  push(x0, y0);
  while (top > 0) {
    const int64_t at = stack[--top], x = at % wr, y = at / wr;
    uint8_t& p = maskRow(*m, r.top + y)[r.left + x];
    if (!matches(match, p, ref)) continue;
    const uint8_t v = newValue(fn, p, value);
    // A matching pixel that fn leaves unchanged is not counted, and the fill does not spread from
    // it.
    if (v == p) continue;
    p = v;
    ++count;
    box.add(x, x, y);
    if (x > 0) push(x - 1, y);
    if (x < wr - 1) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y < hr - 1) push(x, y + 1);
  }
  // The box starts at the seed, so a fill that changes nothing still shrinks rcMask to that one
  // pixel. A seed outside the region returned earlier with rcMask untouched.
  m->rcMask = box.inMask(*m);
  return count;
}

int64_t qenvslr_MaskFloodFill(QvslMask* m, int64_t sx, int64_t sy, int64_t ref, uint8_t value,
                              int64_t* stack, int64_t capacity) {
  const QvslRect r = m->rcMask;
  const int64_t wr = r.right - r.left, hr = r.bottom - r.top;
  if (wr < 1 || hr < 1) return kQvslBadParam;
  const int64_t x0 = sx - r.left, y0 = sy - r.top;
  if (x0 < 0 || y0 < 0 || x0 >= wr || y0 >= hr) return kQvslBadParam;
  auto row = [&](int64_t y) { return maskRow(*m, r.top + y) + r.left; };
  // Filling with the value it looks for would find its area never exhausted.
  if (row(y0)[x0] != ref || value == ref) return 0;

  // Spans of a row [left, right] whose rows above and below are still to be looked at: each
  // entry is (left, right, row).
  int64_t top = 0;
  bool overflowed = false;
  auto push = [&](int64_t left, int64_t right, int64_t y) {
    if (y < 0 || y >= hr) return;
    // capacity counts int64 values, three to a span, so 7 holds two spans. A span that does not
    // fit is dropped while the others are still filled, and the error returned at the end then
    // comes with a partly filled mask.
    if (top + 3 > capacity) {
      overflowed = true;
      return;
    }
    stack[top] = left, stack[top + 1] = right, stack[top + 2] = y;
    top += 3;
  };
  int64_t count = 0;
  FillBox box{x0, y0, x0, y0};
  // Fills the run of ref pixels through x in row y and hands its neighbours on.
  auto fillRun = [&](int64_t x, int64_t y) {
    uint8_t* p = row(y);
    int64_t left = x, right = x;
    while (left > 0 && p[left - 1] == ref) --left;
    while (right < wr - 1 && p[right + 1] == ref) ++right;
    // Filled pixels no longer equal ref, and that alone marks them as visited. The row the fill
    // came from is pushed again too, because this run can reach past the span that led here.
    std::fill(p + left, p + right + 1, value);
    count += right - left + 1;
    box.add(left, right, y);
    push(left, right, y - 1);
    push(left, right, y + 1);
    return right;
  };
  fillRun(x0, y0);
  while (top > 0) {
    top -= 3;
    const int64_t left = stack[top], right = stack[top + 1], y = stack[top + 2];
    const uint8_t* p = row(y);
    // Only pixels directly above or below the span join it: no diagonal steps.
    for (int64_t x = left; x <= right; ++x) {
      if (p[x] == ref) x = fillRun(x, y);
    }
  }
  m->rcMask = box.inMask(*m);
  return overflowed ? kQvslNoMemory : count;
}

uint32_t RowValidRange(const uint8_t* row, int64_t n, int64_t threshold) {
  int64_t first = n, end = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (row[i] < threshold) continue;
    first = std::min(first, i);
    end = i + 1;
  }
  // The first index goes in the low half and the exclusive end in the high half: 0, 0, 9, 9, 0
  // with threshold 5 gives 2 and 4, or 0x00040002. If no pixel reaches the threshold, first is n
  // and end is 0. n must stay below 65536 to fit.
  return (static_cast<uint32_t>(first) & 0xFFFF) | (static_cast<uint32_t>(end) << 16);
}

}  // namespace zephyl

/*
 * Builds masks from one or two inputs and numbers the connected areas of a plane. Most public
 * functions hand a small lambda to a shared loop: pairwise covers whole masks, combineIn a
 * rectangle, squareFilter and crossFilter a neighbourhood. Union and intersection treat dst as a
 * running result and keep its rcMask in step with the pixels. Both labellings scan from the top
 * left, join provisional labels under the smaller number and resolve the table afterwards, so
 * neither needs recursion.
 */
#include "face_mask/mask_combine.h"

#include <algorithm>
#include <limits>

#include "face_mask/precondition.h"
#include "face_mask/union_find.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// The union of two label trees of the 64-bit table, under the smaller root.
int64_t MergeLabel(int64_t* table, int64_t a, int64_t b) { return mergeLabels(table, a, b); }

bool emptyRect(const QvslRect& r) { return r.left >= r.right || r.top >= r.bottom; }
bool sameSize(const QvslMask& a, const QvslMask& b) {
  return a.dwWidth == b.dwWidth && a.dwHeight == b.dwHeight;
}
bool sameMask(const QvslMask* a, const QvslMask* b) { return a == b || a->pData == b->pData; }

// Applies op(dst pixel, other pixel) inside the rectangle.
template <typename Op>
void combineIn(QvslMask* dst, const QvslMask* other, const QvslRect& r, Op op) {
  for (int64_t y = r.top; y < r.bottom; ++y) {
    uint8_t* d = maskRow(*dst, y);
    const uint8_t* o = maskRow(*other, y);
    for (int64_t x = r.left; x < r.right; ++x) d[x] = op(d[x], o[x]);
  }
}

template <typename Op>
void forEachPixel(QvslMask* m, Op op) {
  for (int64_t y = 0; y < m->dwHeight; ++y) {
    uint8_t* row = maskRow(*m, y);
    for (int64_t x = 0; x < m->dwWidth; ++x) row[x] = op(row[x]);
  }
}

template <typename Op>
QvslResult pairwise(const QvslMask* m1, const QvslMask* m2, QvslMask* dst, Op op) {
  if (m1 == nullptr || m2 == nullptr || dst == nullptr || !sameSize(*m1, *m2) ||
      !sameSize(*m1, *dst)) {
    return kQvslBadParam;
  }
  for (int64_t y = 0; y < dst->dwHeight; ++y) {
    const uint8_t* a = maskRow(*m1, y);
    const uint8_t* b = maskRow(*m2, y);
    uint8_t* d = maskRow(*dst, y);
    for (int64_t x = 0; x < dst->dwWidth; ++x) d[x] = op(a[x], b[x]);
  }
  return kQvslOk;
}

// Turns a percentage into a multiplier for a later shift by 8, capped at 255: 50 gives 127, while
// 100 and 200 both give 255.
int64_t scaleFactor(int64_t pct) { return std::min<int64_t>(255 * pct / 100, 255); }

// The other mask of a union or intersection, after m2 has been copied into a third dst.
const QvslMask* otherOf(QvslMask* m1, QvslMask* m2, QvslMask* dst) {
  QVSL_REQUIRE_AS(sameSize(*m1, *m2),
                  "pMask1->dwWidth==pMask2->dwWidth && pMask1->dwHeight==pMask2->dwHeight");
  // A third dst starts with m2's pixels, which leaves m1 to be folded in. If dst already shares
  // the pixels of one input, nothing is copied and the other input is returned, so callers treat
  // all cases alike.
  if (!sameMask(dst, m1) && !sameMask(dst, m2)) qenvslr_MaskCpy(m2, dst);
  return sameMask(dst, m1) ? m2 : m1;
}

// A square window filter: the centres whose window fits get op over it.
template <typename Op>
QvslResult squareFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t size, Op op) {
  // A negative radius has no window; its centres would lie outside the mask.
  if (src == nullptr || dst == nullptr || !sameSize(*src, *dst) || size / 2 < 0) {
    return kQvslBadParam;
  }
  const int64_t r = size / 2, w = src->dwWidth, h = src->dwHeight;
  QvslMask tmp{};
  QvslMask* out = dst;
  // In place, the result goes to a temporary because later windows still need unfiltered
  // neighbours. The initial copy supplies the border that the loops skip, and the entire result
  // when no window fits.
  if (src == dst) {
    ZEPHYL_TRY(qenvslr_MaskCreate(hMemMgr, &tmp, w, h));
    qenvslr_MaskCpy(src, &tmp);
    out = &tmp;
  } else {
    qenvslr_MaskCpy(src, dst);
  }
  for (int64_t y = r; y < h - r; ++y) {
    uint8_t* o = maskRow(*out, y);
    for (int64_t x = r; x < w - r; ++x) {
      uint8_t v = maskRow(*src, y - r)[x - r];
      for (int64_t dy = -r; dy <= r; ++dy) {
        const uint8_t* s = maskRow(*src, y + dy);
        for (int64_t dx = -r; dx <= r; ++dx) v = op(v, s[x + dx]);
      }
      o[x] = v;
    }
  }
  if (out == &tmp) {
    qenvslr_MaskCpy(&tmp, src);
    qenvslr_MaskFree(hMemMgr, &tmp);
  }
  return kQvslOk;
}

// op over the cross of arm r at every centre where it fits. `clear`: everything else becomes 0.
template <typename Op>
QvslResult crossFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t r, bool clear, Op op) {
  if (src == nullptr || dst == nullptr || r < 0) return kQvslBadParam;
  const int64_t w = src->dwWidth, h = src->dwHeight;
  if (r >= h - r || r >= w - r) return kQvslOk;
  if (src != dst && !sameSize(*src, *dst)) return kQvslBadParam;
  QvslMask tmp{};
  const QvslMask* in = src;
  if (src == dst) {
    ZEPHYL_TRY(qenvslr_MaskCreate(hMemMgr, &tmp, w, h));
    qenvslr_MaskCpy(src, &tmp);
    in = &tmp;
  }
  // Clearing must follow the copy above, since dst may be src and the input would be lost. Without
  // clear, pixels where the cross does not fit keep what dst held before, even when dst is a
  // separate mask.
  if (clear) qenvslr_MaskSet(dst, 0);
  for (int64_t y = r; y < h - r; ++y) {
    uint8_t* o = maskRow(*dst, y);
    for (int64_t x = r; x < w - r; ++x) {
      uint8_t v = maskRow(*in, y)[x];
      for (int64_t k = -r; k <= r; ++k)
        v = op(op(v, maskRow(*in, y + k)[x]), maskRow(*in, y)[x + k]);
      o[x] = v;
    }
  }
  qenvslr_MaskFree(hMemMgr, &tmp);
  return kQvslOk;
}

}  // namespace

void qenvslr_MaskUnion(QvslMask* m1, QvslMask* m2, QvslMask* dst) {
  const QvslMask* other = otherOf(m1, m2, dst);
  if (emptyRect(other->rcMask)) return;
  if (emptyRect(dst->rcMask)) {
    qenvslr_MaskCpy(other, dst);
    return;
  }
  dst->rcMask = qenvslr_RectUnion(&dst->rcMask, &other->rcMask);
  // Outside the other mask's rectangle dst already holds the union, so the loop skips the rest of
  // the enlarged one: columns 10..20 joined with 15..30 give 10..30 but touch 15 to 29.
  combineIn(dst, other, other->rcMask, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

void qenvslr_MaskIntersect(QvslMask* m1, QvslMask* m2, QvslMask* dst) {
  const QvslMask* other = otherOf(m1, m2, dst);
  if (emptyRect(dst->rcMask)) return;
  if (emptyRect(other->rcMask)) {
    qenvslr_MaskSet(dst, 0);
    return;
  }
  // The narrowed rectangle also bounds the pixel loop. Pixels of dst outside it keep their old
  // values, so the result has to be read through rcMask.
  dst->rcMask = qenvslr_RectIntersect(&dst->rcMask, &other->rcMask);
  combineIn(dst, other, dst->rcMask, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

QvslResult qenvslr_MaskSubtract(const QvslMask* a, const QvslMask* b, QvslMask* dst) {
  if (a == nullptr || b == nullptr || dst == nullptr || !sameSize(*a, *b) || !sameSize(*a, *dst)) {
    return kQvslBadParam;
  }
  // b is read only after a has been copied over dst, so dst must not share b's pixels.
  qenvslr_MaskCpy(a, dst);
  dst->rcMask = a->rcMask;
  combineIn(dst, b, a->rcMask, [](uint8_t d, uint8_t s) {
    return s == 0 ? d : static_cast<uint8_t>(s < d ? d - s : 0);
  });
  return kQvslOk;
}

QvslResult qenvslr_MaskMax(const QvslMask* m1, const QvslMask* m2, QvslMask* dst) {
  return pairwise(m1, m2, dst, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

QvslResult qenvslr_MaskMaxScaled(const QvslMask* m1, const QvslMask* m2, QvslMask* dst,
                                 int64_t pct) {
  if (pct <= 0) return kQvslOk;
  const int64_t f = scaleFactor(pct);
  return pairwise(m1, m2, dst, [f](uint8_t a, uint8_t b) {
    // Adding 128 rounds to nearest: b = 100 at 50 percent is 100 * 127 + 128 = 12828, which shifts
    // to 50. At 100 percent, values above 128 lose 1, so 255 becomes 254.
    return std::max(a, static_cast<uint8_t>((b * f + 128) >> 8));
  });
}

QvslResult qenvslr_MaskSubScaled(const QvslMask* m1, const QvslMask* m2, QvslMask* dst,
                                 int64_t pct) {
  if (pct <= 0) return kQvslOk;
  const int64_t f = scaleFactor(pct);
  return pairwise(m1, m2, dst, [f](uint8_t a, uint8_t b) {
    const int64_t s = (b * f + 128) >> 8;
    return static_cast<uint8_t>(s < a ? a - s : 0);
  });
}

QvslResult qenvslr_MaskFloor(QvslMask* m, int64_t v) {
  const auto floor = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
  forEachPixel(m, [floor](uint8_t p) { return std::max(p, floor); });
  return kQvslOk;
}

QvslResult qenvslr_MaskScale(QvslMask* m, int64_t pct) {
  // The factor stops at 255 while the shift divides by 256 and drops the remainder, so even 100
  // percent takes 1 from a non-zero pixel: 200 becomes 199.
  const int64_t f = 255 * std::clamp<int64_t>(pct, 0, 100) / 100;
  forEachPixel(m, [f](uint8_t p) { return static_cast<uint8_t>((p * f) >> 8); });
  return kQvslOk;
}

QvslResult qenvslr_MaskCurve(QvslMask* m) {
  if (m == nullptr) return kQvslBadParam;
  // A parabola that lifts the middle tones and keeps both ends: 0 stays 0, 64 becomes 111, 128
  // becomes 191 and 255 stays 255.
  forEachPixel(m, [](uint8_t p) { return static_cast<uint8_t>((p * (511 - p)) >> 8); });
  return kQvslOk;
}

QvslResult qenvslr_MaskMaxFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t size) {
  return squareFilter(hMemMgr, src, dst, size, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

QvslResult qenvslr_MaskMinFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t size) {
  return squareFilter(hMemMgr, src, dst, size, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

QvslResult qenvslr_MaskMaxCross(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t r) {
  return crossFilter(hMemMgr, src, dst, r, false,
                     [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

QvslResult qenvslr_MaskMinCross(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t r) {
  return crossFilter(hMemMgr, src, dst, r, true,
                     [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

// A matching pixel gets 1 plus the index of the lowest root known at that moment, and labels are
// not rewritten later. The component is therefore reached through items[label - 1], which the last
// loop makes equal to its root's record. Data rows are line bytes apart, label rows are packed.
void qenvslr_MaskColor(const uint8_t* data, int64_t width, int64_t height, int64_t line,
                       QvslMatchFn match, int64_t ref, int16_t* labels, QvslLabelItem* items,
                       int64_t capacity) {
  MMemSet(labels, 0, width * height * 2);
  auto matches = [&](uint8_t p) { return match ? match(p, ref) != 0 : p == ref; };
  auto rootIndex = [&](int16_t label) {
    // Follows links until a non-negative one marks a root. Complementing and masking also drops
    // the border flag: a child of border root 5 stores ~0x4005, which decodes to 5.
    int64_t i = label - 1;
    while (items[i].sLink < 0) i = (~items[i].sLink) & kRootBits;
    return i;
  };
  auto addCount = [](uint16_t a, int64_t b) {
    return static_cast<uint16_t>(std::min<int64_t>(a + b, std::numeric_limits<uint16_t>::max()));
  };
  int64_t next = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = data + y * line;
    int16_t* lab = labels + y * width;
    for (int64_t x = 0; x < width; ++x) {
      if (!matches(row[x])) continue;
      const bool border = y == 0 || y == height - 1 || x == 0 || x == width - 1;
      const bool left = x > 0 && matches(row[x - 1]);
      const bool up = y > 0 && matches(row[x - line]);
      if (!left && !up) {
        QVSL_REQUIRE_AS(next < capacity && next <= kRootBits, "lCountItem < lItemNum");
        items[next] = {1, static_cast<int16_t>(next | (border ? kBorderFlag : 0))};
        lab[x] = static_cast<int16_t>(next + 1);
        ++next;
        continue;
      }
      // With one matching neighbour a and b are the same root. Otherwise the lower index survives,
      // so links point downwards and cannot form a loop.
      int64_t a = left ? rootIndex(lab[x - 1]) : rootIndex(lab[x - width]);
      int64_t b = up ? rootIndex(lab[x - width]) : a;
      if (b < a) std::swap(a, b);
      QvslLabelItem& root = items[a];
      if (border) root.sLink = static_cast<int16_t>(root.sLink | kBorderFlag);
      if (b != a) {
        QvslLabelItem& other = items[b];
        if (other.sLink & kBorderFlag) root.sLink = static_cast<int16_t>(root.sLink | kBorderFlag);
        root.wCount = addCount(root.wCount, int64_t{other.wCount} + 1);
        other.sLink = static_cast<int16_t>(~root.sLink);
      } else {
        root.wCount = addCount(root.wCount, 1);
      }
      lab[x] = static_cast<int16_t>((root.sLink & kRootBits) + 1);
      QVSL_REQUIRE_AS(lab[x] > 0, "*pColor > 0");
    }
  }
  // Gives linked entries the final count and border flag of their root. An entry resolved earlier
  // in this loop already looks like a root but holds the same record, so stopping there is
  // correct.
  for (int64_t i = 0; i < next; ++i) {
    if (items[i].sLink >= 0) continue;
    int64_t r = i;
    while (items[r].sLink < 0) r = (~items[r].sLink) & kRootBits;
    items[i] = items[r];
  }
}

int64_t ConnectLable(void* hMemMgr, const QvslMask* m, uint8_t background, int32_t* labels,
                     QvslRegion** regions) {
  if (labels == nullptr || regions == nullptr || m == nullptr) return kQvslBadParam;
  const QvslRect rc = m->rcMask;
  const int64_t w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0 || m->pData == nullptr) return kQvslBadParam;
  const int64_t n = std::max<int64_t>(w * h / 32, 1000);
  ManagedArray<int64_t> table(hMemMgr, static_cast<size_t>(n));
  if (!table) return kQvslNoMemory;
  std::fill_n(table.data(), n, 0);
  // The region's rows, W bytes each, with the first row and column made background.
  ManagedArray<uint8_t> copy(hMemMgr, static_cast<size_t>(w * h));
  if (!copy) return kQvslNoMemory;
  qenvslr_MemCpy2D(copy.data(), w, maskRow(*m, rc.top) + rc.left, m->lLine, w, h);
  // With this border, a pixel scanned below can read its left and upper neighbours without bounds
  // checks. Set pixels in the region's first row or column therefore belong to no component.
  std::fill_n(copy.data(), w, background);
  for (int64_t y = 0; y < h; ++y) copy[y * w] = background;

  auto set = [&](int64_t x, int64_t y) { return copy[y * w + x] != background; };
  int64_t next = 1;
  for (int64_t y = 1; y < h; ++y) {
    int32_t* lab = labels + y * w;
    const int32_t* labUp = lab - w;
    for (int64_t x = 1; x < w; ++x) {
      if (!set(x, y)) continue;
      const bool upRight = x + 1 < w && set(x + 1, y - 1);
      int64_t l;
      // The pixel above touches the other three visited neighbours, so their labels are already
      // joined and its own is enough.
      if (set(x, y - 1)) {
        l = labUp[x];
      } else if (!upRight) {
        if (set(x - 1, y - 1)) {
          l = labUp[x - 1];
        } else if (set(x - 1, y)) {
          l = lab[x - 1];
        } else {
          l = next;
          table[next] = next;
          if (++next >= n) return kQvslNull;
        }
      } else if (set(x - 1, y - 1)) {
        // The two upper corners do not touch each other, so this pixel may be their first link.
        // The left pixel touches the upper-left one and needs no merge of its own.
        l = MergeLabel(table.data(), labUp[x - 1], labUp[x + 1]);
      } else if (set(x - 1, y)) {
        l = MergeLabel(table.data(), labUp[x + 1], lab[x - 1]);
      } else {
        l = labUp[x + 1];
      }
      lab[x] = static_cast<int32_t>(l);
    }
  }
  int64_t count = 0;
  // Ascending order matters: a parent is smaller than its child, so it already holds its final
  // number when the child reads it. Entries 1, 1, 3 for labels 1 to 3 become 1, 1, 2.
  for (int64_t i = 1; i < next; ++i) table[i] = table[i] < i ? table[table[i]] : ++count;
  for (int64_t y = 1; y < h; ++y) {
    for (int64_t x = 1; x < w; ++x) {
      if (labels[y * w + x] != 0)
        labels[y * w + x] = static_cast<int32_t>(table[labels[y * w + x]]);
    }
  }
  // *regions is not written here, so a caller must not release it after a return of 0.
  if (count == 0) return 0;
  auto* out = static_cast<QvslRegion*>(
      MMemAlloc(hMemMgr, count * static_cast<int64_t>(sizeof(QvslRegion))));
  if (out == nullptr) return kQvslNoMemory;
  for (int64_t k = 0; k < count; ++k) {
    out[k] = {static_cast<int32_t>(m->dwWidth), static_cast<int32_t>(m->dwHeight), 0, 0, 0};
  }
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const int32_t k = labels[y * w + x];
      if (k <= 0) continue;
      QvslRegion& r = out[k - 1];
      const auto mx = static_cast<int32_t>(rc.left + x), my = static_cast<int32_t>(rc.top + y);
      ++r.area;
      r.left = std::min(r.left, mx), r.right = std::max(r.right, mx);
      r.top = std::min(r.top, my), r.bottom = std::max(r.bottom, my);
    }
  }
  *regions = out;
  return count;
}

}  // namespace zephyl

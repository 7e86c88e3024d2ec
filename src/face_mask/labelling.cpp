#include "face_mask/labelling.h"

#include <vector>

#include "face_mask/precondition.h"
#include "face_mask/union_find.h"
#include "imgcore/status.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Table entries for a mask of this many pixels.
int64_t tableSize(int64_t pixels) { return pixels < 0x8020 ? 1024 : pixels / 32; }

// The raster pass. Returns the number of provisional labels made, or -1 when the table filled up.
int32_t firstPass(const QvslMask& m, const QvslLabelImg& labels, const LabelTable& table,
                  int64_t capacity) {
  int32_t next = 1;
  for (int32_t y = 1; y < m.dwHeight; ++y) {
    const uint8_t* row = maskRow(m, y);
    const uint8_t* up = maskRow(m, y - 1);
    int32_t* lab = labels.pi32Label + int64_t{y} * labels.imgLine;
    const int32_t* labUp = lab - labels.imgLine;
    for (int32_t x = 1; x < m.dwWidth - 1; ++x) {
      if (row[x] == 0) continue;
      int32_t l;
      if (up[x] != 0) {
        l = table[labUp[x]].parent;
        table[l].bottom = std::max(table[l].bottom, y);
      } else if (up[x + 1] == 0) {
        if (up[x - 1] != 0) {
          l = table[labUp[x - 1]].parent;
          table[l].right = std::max(table[l].right, x),
          table[l].bottom = std::max(table[l].bottom, y);
        } else if (row[x - 1] != 0) {
          l = table[lab[x - 1]].parent;
          table[l].right = std::max(table[l].right, x);
        } else {
          l = next++;
          table.make(l, x, y);
          if (next >= capacity) return -1;
        }
      } else if (up[x - 1] != 0) {
        l = table.unite(labUp[x + 1], labUp[x - 1]);
        table[l].right = std::max(table[l].right, x),
        table[l].bottom = std::max(table[l].bottom, y);
      } else if (row[x - 1] != 0) {
        l = table.unite(labUp[x + 1], lab[x - 1]);
        table[l].right = std::max(table[l].right, x), table[l].left = std::min(table[l].left, x);
        table[l].bottom = std::max(table[l].bottom, y);
      } else {
        l = table[labUp[x + 1]].parent;
        table[l].left = std::min(table[l].left, x), table[l].bottom = std::max(table[l].bottom, y);
      }
      lab[x] = l;
    }
  }
  return next - 1;
}

}  // namespace

QvslResult qenvslr_Create_Labimg(void* hMemMgr, QvslLabelImg* img, int32_t width, int32_t height) {
  if (img == nullptr) return kQvslBadParam;
  img->width = width;
  img->height = height;
  img->imgLine = static_cast<int32_t>(qenvslr_JMemLength(width));
  QVSL_REQUIRE(int64_t{height} * img->imgLine > 0);
  QVSL_REQUIRE(img->pi32Label == nullptr);
  img->pi32Label = static_cast<int32_t*>(MMemAlloc(hMemMgr, int64_t{height} * img->imgLine * 4));
  return img->pi32Label ? kQvslOk : kQvslNoMemory;
}

void qenvslr_Release_Labimg(void* hMemMgr, QvslLabelImg* img) {
  if (img == nullptr) return;
  if (img->pi32Label != nullptr) MMemFree(hMemMgr, img->pi32Label);
  img->pi32Label = nullptr;
  img->width = img->height = 0;
}

QvslResult qenvslr_GetConnective_label(void* hMemMgr, const QvslMask* mask, QvslLabelImg* labels,
                                       QvslComponent** comps, int32_t* count) {
  if (mask == nullptr || labels == nullptr || comps == nullptr || count == nullptr) {
    return kQvslBadParam;
  }
  *comps = nullptr;
  const int64_t w = mask->dwWidth, h = mask->dwHeight;
  const int64_t capacity = tableSize(w * h);
  QVSL_REQUIRE(capacity > 0);
  ManagedArray<LabelEntry> entries(hMemMgr, static_cast<size_t>(capacity));
  if (!entries) return kQvslNoMemory;
  QvslMask work{};
  ZEPHYL_TRY(qenvslr_MaskCreate(hMemMgr, &work, w, h));
  struct Release {
    void* memory;
    QvslMask* mask;
    ~Release() { qenvslr_MaskFree(memory, mask); }
  } release{hMemMgr, &work};
  ZEPHYL_TRY(qenvslr_MaskCpy(mask, &work));

  // The raster pass never labels the outer columns, but it looks at the upper right neighbour:
  // a set pixel in the last column would hand it label 0, which names no entry of the table.
  for (int64_t y = 0; y < h; ++y) {
    std::fill_n(labels->pi32Label + y * labels->imgLine, w, 0);
    maskRow(work, y)[0] = 0;
    maskRow(work, y)[w - 1] = 0;
  }
  std::fill_n(work.pData, w, 0);
  if (h < 2) return kQvslOk;

  const LabelTable table(entries.data());
  const int32_t provisional = firstPass(work, *labels, table, capacity);
  if (provisional <= 0) return kQvslOk;  // nothing, or a full table: no components

  // Resolve: every label points at its final root, roots are numbered in order.
  std::vector<int32_t> finalOf(provisional + 1, 0), rootOf;
  rootOf.push_back(0);
  for (int32_t i = 1; i <= provisional; ++i) {
    const int32_t p = table[i].parent;
    if (p < i) {
      table[i].parent = table[p].parent;
      table.widen(table[i].parent, table[i]);
    } else {
      finalOf[i] = static_cast<int32_t>(rootOf.size());
      rootOf.push_back(i);
    }
  }
  const auto n = static_cast<int32_t>(rootOf.size() - 1);
  if (n == 0) return kQvslOk;

  for (int64_t y = 0; y < h; ++y) {
    int32_t* lab = labels->pi32Label + y * labels->imgLine;
    if (y == h - 1) {
      std::fill_n(lab, w, 0);
      continue;
    }
    for (int64_t x = 1; x < w - 1; ++x) {
      if (lab[x] != 0) lab[x] = finalOf[table[lab[x]].parent];
    }
    lab[w - 1] = 0;
  }

  auto* out = static_cast<QvslComponent*>(MMemAlloc(hMemMgr, int64_t{n} * sizeof(QvslComponent)));
  if (out == nullptr) return kQvslNoMemory;
  for (int32_t c = 1; c <= n; ++c) {
    const LabelEntry& e = table[rootOf[c]];
    out[c - 1] = {c, e.left, e.top, e.right, e.bottom, 0, 0, 0};
  }
  for (int64_t y = 1; y < h - 1; ++y) {
    const int32_t* lab = labels->pi32Label + y * labels->imgLine;
    for (int64_t x = 1; x < w - 1; ++x) {
      if (lab[x] != 0) ++out[lab[x] - 1].lArea;
    }
  }
  std::vector<float> sumX(n, 0.0f), sumY(n, 0.0f);
  for (int64_t y = 1; y < h - 1; ++y) {
    const int32_t* lab = labels->pi32Label + y * labels->imgLine;
    for (int64_t x = 1; x < w - 1; ++x) {
      if (lab[x] == 0) continue;
      const double area = out[lab[x] - 1].lArea;
      sumX[lab[x] - 1] += static_cast<float>(static_cast<double>(x) / area);
      sumY[lab[x] - 1] += static_cast<float>(static_cast<double>(y) / area);
    }
  }
  for (int32_t c = 0; c < n; ++c) {
    out[c].lCenterX = static_cast<int32_t>(sumX[c]);
    out[c].lCenterY = static_cast<int32_t>(sumY[c]);
  }
  *comps = out;
  *count = n;
  return kQvslOk;
}

QvslResult KeepLargeComponents(void* hMemMgr, QvslMask* mask) {
  if (mask == nullptr) return kQvslBadParam;
  QvslLabelImg labels{};
  ZEPHYL_TRY(qenvslr_Create_Labimg(hMemMgr, &labels, static_cast<int32_t>(mask->dwWidth),
                                   static_cast<int32_t>(mask->dwHeight)));
  QvslComponent* comps = nullptr;
  int32_t count = 0;
  QvslResult result = qenvslr_GetConnective_label(hMemMgr, mask, &labels, &comps, &count);
  if (result == kQvslOk && count > 1) {
    std::vector<bool> keep(count, false);
    int32_t largest = 0;
    for (int32_t c = 1; c < count; ++c) {
      if (comps[c].lArea > comps[largest].lArea) largest = c;
    }
    keep[largest] = true;
    for (int32_t c = 0; c < count; ++c) {
      if (static_cast<double>(comps[c].lArea) > 0.5 * comps[largest].lArea) keep[c] = true;
    }
    for (int64_t y = 0; y < mask->dwHeight; ++y) {
      uint8_t* row = maskRow(*mask, y);
      const int32_t* lab = labels.pi32Label + y * labels.imgLine;
      for (int64_t x = 0; x < mask->dwWidth; ++x) {
        const int32_t l = lab[x];
        if (l > count) continue;
        if (l == 0 || !keep[l - 1]) row[x] = 0;
      }
    }
  }
  if (comps != nullptr) MMemFree(hMemMgr, comps);
  qenvslr_Release_Labimg(hMemMgr, &labels);
  return result;
}

}  // namespace zephyl

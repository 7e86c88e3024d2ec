// The equivalence table of the face mask's one-pass labellings: provisional labels with the box of
// the pixels seen so far. Parents always carry smaller labels than their children, so a root is an
// entry whose parent is itself and resolving in increasing order needs one pass.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zephyl {

struct LabelEntry {
  int32_t parent;
  int32_t left, top, right, bottom;  // inclusive
  int32_t spare[3];
};
static_assert(sizeof(LabelEntry) == 32);

// The root of a label in a plain table of parents (parent[i] <= i).
template <typename Label>
Label rootOf(const Label* parent, Label label) {
  while (parent[label] < label) label = parent[label];
  return label;
}

// Joins the trees of a and b under the smaller root, pointing every label on both paths at it.
template <typename Label>
Label mergeLabels(Label* parent, Label a, Label b) {
  const Label r = std::min(rootOf(parent, a), rootOf(parent, b));
  for (Label x : {a, b}) {
    while (parent[x] < x) {
      const Label up = parent[x];
      parent[x] = r;
      x = up;
    }
    parent[x] = r;
  }
  return r;
}

// The same, for entries that also carry the box of their pixels.
class LabelTable {
 public:
  explicit LabelTable(LabelEntry* entries) : e_(entries) {}

  LabelEntry& operator[](int32_t label) const { return e_[label]; }

  void make(int32_t label, int32_t x, int32_t y) const { e_[label] = {label, x, y, x, y, {}}; }

  int32_t root(int32_t label) const {
    while (e_[label].parent < label) label = e_[label].parent;
    return label;
  }

  // Hangs the path from `node` up to its root under r, and widens r's box by the old root's.
  void setRoot(int32_t node, int32_t r) const {
    while (e_[node].parent < node) {
      const int32_t up = e_[node].parent;
      e_[node].parent = r;
      node = up;
    }
    e_[node].parent = r;
    widen(r, e_[node]);
  }

  int32_t unite(int32_t a, int32_t b) const {
    int32_t r = root(a);
    if (a != b) {
      r = std::min(r, root(b));
      setRoot(b, r);
    }
    setRoot(a, r);
    return r;
  }

  void widen(int32_t r, const LabelEntry& box) const {
    LabelEntry& t = e_[r];
    t.left = std::min(t.left, box.left), t.top = std::min(t.top, box.top);
    t.right = std::max(t.right, box.right), t.bottom = std::max(t.bottom, box.bottom);
  }

 private:
  LabelEntry* e_;
};

}  // namespace zephyl

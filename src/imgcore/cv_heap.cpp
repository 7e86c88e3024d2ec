#include "imgcore/cv_heap.h"

#include <utility>

#include "platform/huge_pages.h"
#include "platform/large_blocks.h"
#include "platform/unload.h"

namespace zq {
namespace {

constexpr size_t kAlignment = 64;

class LibraryHeap final : public cv::MatAllocator {
 public:
  // Fills in the steps of a packed matrix unless the caller gave them with its own data.
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag /*flags*/, cv::UMatUsageFlags /*usage*/) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        if (data != nullptr && step[i] != cv::Mat::AUTO_STEP) {
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= static_cast<size_t>(sizes[i]);
    }
    auto* pixels = static_cast<uchar*>(data);
    if (pixels == nullptr) {
      pixels = static_cast<uchar*>(zephyl::platform::allocateBlock(total, kAlignment));
      if (pixels == nullptr) CV_Error(cv::Error::StsNoMem, "Failed to allocate a matrix");
    }
    auto* record = new cv::UMatData(this);
    record->data = record->origdata = pixels;
    record->size = total;
    if (data != nullptr) record->flags |= cv::UMatData::USER_ALLOCATED;
    return record;
  }

  bool allocate(cv::UMatData* record, cv::AccessFlag /*flags*/,
                cv::UMatUsageFlags /*usage*/) const override {
    return record != nullptr;
  }

  void deallocate(cv::UMatData* record) const override {
    if (record == nullptr) return;
    if (!(record->flags & cv::UMatData::USER_ALLOCATED)) {
      zephyl::platform::freeBlock(record->origdata);
      record->origdata = nullptr;
    }
    delete record;
  }
};

const LibraryHeap* madeHeap = nullptr;

[[gnu::destructor(zephyl::platform::kAfterStaticObjects)]] void releaseHeap() {
  delete std::exchange(madeHeap, nullptr);
}

}  // namespace

// Not destroyed with the static objects: a matrix that a static holds may be released after the
// statics of this file.
cv::MatAllocator* libraryHeap() {
  static auto* const heap = [] {
    auto* made = new LibraryHeap;
    madeHeap = made;
    return made;
  }();
  return heap;
}

cv::Mat largeMat(int rows, int cols, int type) {
  cv::Mat matrix;
  matrix.allocator = libraryHeap();
  matrix.create(rows, cols, type);
  zephyl::platform::preferHugePages(matrix.data, matrix.total() * matrix.elemSize());
  return matrix;
}

}  // namespace zq

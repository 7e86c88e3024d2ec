// The sub-model of an external sub-net, read as hostile input, and the runtimes' choices.
#include "nn/ops/quant/external_blob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace zephyl::nn {
namespace {

// A blob with one input, two outputs and a model of 40 bytes.
std::vector<std::byte> blob() {
  // Zeroed first, so the names keep their terminating zeros and the fields not set below are 0.
  QenN_ExtModelBlob header{};
  header.header = QenN_ExtModelBlob::kLeastHeader;
  header.magic = QenN_ExtModelBlob::kMagic;
  header.level = 7;
  std::strcpy(header.sessionName, "sn");
  header.inputCount = 1;
  header.outputCount = 2;
  std::strcpy(header.modelName, "model");
  // The model starts right after the entries: 124 + 3 * 128 = 508, which makes the whole blob 548
  // bytes.
  header.modelOffset = sizeof header + 3 * sizeof(QenN_ExtTensorEntry);
  std::vector<std::byte> bytes(header.modelOffset + 40);
  std::memcpy(bytes.data(), &header, sizeof header);
  // One input, then two outputs. Type and second shape word change with i, so reading the wrong
  // entry shows.
  for (uint32_t i = 0; i < 3; ++i) {
    QenN_ExtTensorEntry entry{};
    entry.type = 20 + i;
    entry.shape = {1, 4 + i, 5, 3};
    std::snprintf(entry.name, sizeof entry.name, "tensor%u", i);
    std::memcpy(bytes.data() + sizeof header + i * sizeof entry, &entry, sizeof entry);
  }
  return bytes;
}

void putWord(std::vector<std::byte>& bytes, size_t offset, uint32_t value) {
  // The offset is not checked: four bytes must remain after it.
  std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(ExternalBlob, ReadsWhatTheBlobHolds) {
  const std::vector<std::byte> bytes = blob();
  const std::optional<BlobView> view = readBlob(bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->level(), 1U);  // 7 counts as 1
  EXPECT_EQ(view->model.size(), 40U);
  EXPECT_EQ(view->entry(2).type, 22U);
  EXPECT_EQ(view->entry(1).shape[1], 5U);
  EXPECT_STREQ(view->entry(0).name, "tensor0");

  // Entries that end at the blob's end, and a model of no bytes there, still fit.
  std::vector<std::byte> exact = blob();
  // Leaves 508 bytes, so the model's offset equals the blob's size. That is the last offset
  // accepted; one more is refused in the next test.
  exact.resize(exact.size() - 40);
  const std::optional<BlobView> empty = readBlob(exact);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->model.empty());
  EXPECT_EQ(empty->entries.size(), 3 * sizeof(QenN_ExtTensorEntry));
}

TEST(ExternalBlob, RefusesABlobThatNamesWhatItDoesNotHold) {
  const size_t entries = sizeof(QenN_ExtModelBlob);
  // Each case does one kind of damage to a fresh blob. The words changed lie at 0 (header), 4
  // (magic), 16 and 20 (input and output counts) and 120 (model offset). Five outputs and one
  // input need 124 + 6 * 128 = 892 bytes of the 548. An input count of 0xFFFFFFFF plus two outputs
  // would wrap to 1 in 32 bits and seem to fit. The names are filled to their last byte, 88 for an
  // entry's and 96 for the model's, so no terminating zero remains.
  const std::vector<std::pair<const char*, std::function<void(std::vector<std::byte>&)>>> cases = {
      {"a small header word", [](auto& b) { putWord(b, 0, 12303); }},
      {"a wrong magic", [](auto& b) { putWord(b, 4, 0x41514354); }},
      {"shorter than its header", [](auto& b) { b.resize(100); }},
      {"one byte short of its header",
       [](auto& b) {
         b = {b.begin(), b.begin() + 123};
       }},
      {"more entries than bytes", [](auto& b) { putWord(b, 20, 5); }},
      {"counts that overflow", [](auto& b) { putWord(b, 16, 0xFFFFFFFF); }},
      {"a model past the end", [&](auto& b) { putWord(b, 120, b.size() + 1); }},
      {"an entry's name without its end",
       [&](auto& b) { std::memset(b.data() + entries + 128 + 40, 'x', 88); }},
      {"the model's name without its end", [](auto& b) { std::memset(b.data() + 24, 'x', 96); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    std::vector<std::byte> bytes = blob();
    change(bytes);
    EXPECT_FALSE(readBlob(bytes));
  }
}

TEST(ExternalBlob, RuntimeChoicesFollowTheirTables) {
  struct Index {
    RuntimeOptions options;
    uint32_t code;
    uint32_t mode;
  };
  // No options at all differs from index 0: both give code 1, but only the latter sets a mode.
  // Indices 7 to 10 fall back to code 1, while 11 and above give 0. 0xFFFFFFFF gives 1 because it
  // counts as -1, which is below 11; taken as unsigned it would give 0.
  const Index indices[] = {
      {{}, 1, kExecutionModeUnset},
      {{true, 0, 0}, 1, 0},
      {{true, 0, 1}, 2, 0},
      {{true, 0, 2}, 5, 1},
      {{true, 0, 3}, 3, 1},
      {{true, 0, 4}, 6, 1},
      {{true, 0, 5}, 7, 2},
      {{true, 0, 6}, 8, 2},
      {{true, 0, 9}, 1, kExecutionModeUnset},
      {{true, 0, 10}, 1, kExecutionModeUnset},  // the last index below 11
      {{true, 0, 11}, 0, kExecutionModeUnset},
      {{true, 0, 12}, 0, kExecutionModeUnset},
      {{true, 0, 0xFFFFFFFF}, 1, kExecutionModeUnset},
  };
  for (const Index& index : indices) {
    SCOPED_TRACE(static_cast<int32_t>(index.options.runtimeIndex));
    EXPECT_EQ(snpeRuntimeCode(index.options), index.code);
    EXPECT_EQ(snapExecutionMode(index.options), index.mode);
  }

  using PairOf = std::array<uint32_t, 2>;
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  // Levels of 4 and above get the pair of level 1 from this function itself, without passing
  // through BlobView's level().
  EXPECT_EQ(snapComputePair(0), (PairOf{3, 3}));
  EXPECT_EQ(snapComputePair(1), (PairOf{2, 3}));
  EXPECT_EQ(snapComputePair(2), (PairOf{1, 0}));
  EXPECT_EQ(snapComputePair(3), (PairOf{0, 0}));
  EXPECT_EQ(snapComputePair(4), (PairOf{2, 3}));  // the first level that counts as 1
  EXPECT_EQ(snapComputePair(7), (PairOf{2, 3}));
}

}  // namespace
}  // namespace zephyl::nn

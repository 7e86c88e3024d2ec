/*
 * Exercises the Vulkan tensor layer from creation to readback: size limits, access marks,
 * parameter layouts, transfers on the device, host copies that add or drop padding, and half-float
 * conversion. The fixture starts a runtime in image or buffer mode for each test and keeps the
 * context index that transfers are recorded under. Tests fill tensors with counting values, so
 * that a misplaced element shows, and read them back through a host-visible buffer between
 * beginning a transfer and waiting for its end. Afterwards the fixture requires an empty
 * validation log before it shuts the runtime down.
 */
#include "nn/gpu/vulkan/tensor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/transfer.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

// The comma expression turns the call into an initialiser, so it runs with the program's static
// initialisation, ahead of the tests. Nothing reads the value.
[[maybe_unused]] const bool kDriversHeld = (holdVulkanDriversOpen(), true);

using Owned = std::unique_ptr<VulkanTensor, void (*)(VulkanTensor*)>;
// A null result of a failed creation may be wrapped too: unique_ptr skips its deleter on null, so
// tests can compare the owner with nullptr.
Owned own(VulkanTensor* tensor) { return {tensor, VulkanDestroyTensor}; }

// A runtime of one mode held for a test, with the validation layer watching.
class VulkanTransfer : public testing::TestWithParam<bool> {
 protected:
  // The validation layer and the forced mode are set before VulkanInit, because layers are chosen
  // when the Vulkan instance is created. A skip here still leads to TearDown, with context_ left
  // at kVulkanNoContext.
  void SetUp() override {
    enableVulkanValidation();
    vulkanTestHooks().forceBufferMode = !GetParam();
    if (VulkanInit(&net_) != 0) GTEST_SKIP() << "no Vulkan driver";
    context_ = VulkanGetContextIndex(&net_);
    vulkanValidationLog();  // what earlier tests left is theirs
  }
  void TearDown() override {
    // No context means that SetUp skipped, so there is no runtime to shut down.
    if (context_ == kVulkanNoContext) return;
    // A message logged during the test body fails the test, even if its own expectations held.
    // Tensors are locals of the bodies and so are destroyed before VulkanUninit.
    EXPECT_EQ(vulkanValidationLog(), "");
    VulkanUninit();
    vulkanTestHooks().forceBufferMode = false;
  }

  bool images() const { return GetParam(); }

  // The bytes of a device tensor, by a copy into a host-visible buffer.
  std::vector<uint8_t> readBack(VulkanTensor* tensor) {
    // The function returns a value, so its checks are EXPECT: the ASSERT macros need a function
    // that returns void.
    const Owned host = own(VulkanCreateBuffer(tensor->byteSize(), true));
    EXPECT_EQ(VulkanBeginTransfer(context_), Result::kOk);
    const VulkanExtent extent = tensor->extent();
    // An image is copied by its extent in texels, a buffer by its size in bytes; both fill the
    // same host buffer of byteSize() bytes.
    const Result copied = tensor->kind() == VulkanTensor::Kind::kImage
                              ? VulkanCopyImageToBuffer(host.get(), tensor, extent.width,
                                                        extent.height, extent.slices, context_)
                              : VulkanCopyBuffer(host.get(), tensor, tensor->byteSize(), context_);
    EXPECT_EQ(copied, Result::kOk);
    // The wait must come before the mapping is read, or the device might not have written the
    // bytes yet.
    EXPECT_EQ(VulkanEndTransferAndWait(context_), Result::kOk);
    std::vector<uint8_t> bytes(tensor->byteSize());
    std::memcpy(bytes.data(), VulkanMapTensor(host.get()), bytes.size());
    VulkanUnmapTensor(host.get());
    return bytes;
  }

  QenN_Net net_{};
  uint32_t context_ = kVulkanNoContext;
};

// Counting starts at 1 so that the first bytes differ from zero padding. It wraps at 256: index
// 254 holds 255, index 255 holds 0, and index 256 holds 1 again.
std::vector<uint8_t> countingBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

TEST_P(VulkanTransfer, AccessMarksFollowTheModeAndTheKind) {
  const Owned buffer = own(VulkanCreateBuffer(64, true));
  // Six channels at four to a texel take two slices. This image is made in both modes, unlike
  // activations, which follow the mode.
  const Owned image = own(VulkanCreateUintImage(2, 2, 6, QenN_DataType::kUint8));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format(), VK_FORMAT_R32G32B32A32_UINT);
  EXPECT_EQ(image->extent().slices, 2U);
  EXPECT_EQ(VulkanTensorGetWidth(image.get()), 2U);
  EXPECT_EQ(VulkanTensorGetHeight(image.get()), 2U);
  // A buffer has two marks, 1 for mode 2 and 0 for the others tried, while an image tells three
  // apart: 4 for mode 0, 3 for mode 2 and 2 for the rest.
  struct Case {
    uint32_t mode;
    uint32_t bufferMark;
    uint32_t imageMark;
  };
  // Any mode but constant and written means read.
  for (const Case& c : {Case{0, 0, 4}, Case{2, 1, 3}, Case{1, 0, 2}, Case{7, 0, 2}}) {
    VulkanTensorSetAccess(buffer.get(), c.mode);
    VulkanTensorSetAccess(image.get(), c.mode);
    EXPECT_EQ(buffer->accessMark(), c.bufferMark) << c.mode;
    EXPECT_EQ(image->accessMark(), c.imageMark) << c.mode;
  }
  image->setAccess(9);  // beyond the table: kept
  // The mark 2 is what the last case, mode 7, left behind.
  EXPECT_EQ(image->accessMark(), 2U);
  // A null tensor must be tolerated; the call passes by returning.
  VulkanTensorSetAccess(nullptr, 2);
  EXPECT_EQ(buffer->format(), VK_FORMAT_UNDEFINED);  // a plain buffer has no format
}

// Activations are made only as large as the device takes them: an image up to its sides, and a
// buffer up to what a dispatch can bind whole. Blocks are sized by stored words.
TEST_P(VulkanTransfer, NoActivationIsMadeThatADispatchCannotTake) {
  VkPhysicalDeviceProperties properties;
  vulkan::vk().vkGetPhysicalDeviceProperties(vulkanRuntime().physicalDevice, &properties);
  const VkPhysicalDeviceLimits& limits = properties.limits;
  constexpr QenN_DataType kFloat = QenN_DataType::kFloat32;  // 16-byte texels
  // Texels of four channels take 16, 8 or 4 bytes by type, in images and buffers alike.
  const std::pair<QenN_DataType, uint64_t> kTexelBytes[] = {{kFloat, 16},
                                                            {QenN_DataType::kFloat16, 8},
                                                            {QenN_DataType::kUint8, 4},
                                                            {QenN_DataType::kInt32, 16}};
  for (const auto& [type, bytes] : kTexelBytes) {
    const Owned tensor = own(VulkanCreateTensor(type, {5, 3, 2}));
    ASSERT_NE(tensor, nullptr);
    // For 5 x 3 x 2 texels this gives 480 bytes as float, 240 as half and 120 as 8-bit codes.
    EXPECT_EQ(tensor->byteSize(), 5 * 3 * 2 * bytes) << static_cast<int>(type);
  }
  if (images()) {
    // Each side is tried alone at the limit and one past it, with the other two at 1, so the
    // largest image is just one line of texels.
    const uint32_t side = limits.maxImageDimension3D;
    EXPECT_EQ(own(VulkanCreateTensor(kFloat, {side + 1, 1, 1})), nullptr);
    EXPECT_NE(own(VulkanCreateTensor(kFloat, {side, 1, 1})), nullptr);
    EXPECT_EQ(own(VulkanCreateTensor(kFloat, {1, side + 1, 1})), nullptr);
    EXPECT_NE(own(VulkanCreateTensor(kFloat, {1, side, 1})), nullptr);
    EXPECT_EQ(own(VulkanCreateTensor(kFloat, {1, 1, side + 1})), nullptr);
    EXPECT_NE(own(VulkanCreateTensor(kFloat, {1, 1, side})), nullptr);
    return;
  }
  EXPECT_TRUE(VulkanBindsWhole(limits.maxStorageBufferRange));
  // Widened to 64 bits before adding, since the limit may be the largest 32-bit value and would
  // wrap to 0.
  EXPECT_FALSE(VulkanBindsWhole(uint64_t{limits.maxStorageBufferRange} + 1));
  constexpr uint32_t kWidth = 1024;
  // The fewest rows of 1024 texels that exceed the limit. With a limit of 134217728 bytes, that is
  // 8388608 texels or 8192 rows, so 8193 rows are asked for.
  const auto rows = static_cast<uint32_t>(limits.maxStorageBufferRange / 16 / kWidth + 1);
  EXPECT_EQ(own(VulkanCreateTensor(kFloat, {kWidth, rows, 1})), nullptr);
  EXPECT_NE(own(VulkanCreateTensor(kFloat, {kWidth, 1, 1})), nullptr);
  EXPECT_EQ(own(VulkanCreateBuffer(0, true))->byteSize(), 4U);  // Vulkan makes no empty buffer
}

// One upload and the sizes it must give: hostBytes is read from the host, imageExtent is checked
// in image mode and bufferBytes in buffer mode. For "planar", 5 planes of 6 floats are 120 host
// bytes; rounded up to 8 planes they take 192, which is also 3 x 2 x 2 texels of 16 bytes.
struct ParamCase {
  const char* name;
  Layout layout;
  QenN_DataType type;
  VulkanParamShape shape;
  uint64_t hostBytes;
  VulkanExtent imageExtent;
  uint64_t bufferBytes;
};

// Every layout, with odd counts so that padding shows: W x H x D, C, N, group.
const ParamCase kParamCases[] = {
    {"planar",
     Layout::kNchw,
     QenN_DataType::kFloat32,
     {3, 2, 1, 1, 5, 1},
     5 * 6 * 4,
     {3, 2, 2},
     8 * 6 * 4},
    {"planarHalf",
     Layout::kNchw,
     QenN_DataType::kFloat16,
     {3, 2, 1, 1, 6, 1},
     6 * 6 * 2,
     {3, 2, 2},
     8 * 6 * 2},
    {"vector",
     Layout::kVector,
     QenN_DataType::kFloat32,
     {1, 1, 1, 1, 5, 1},
     5 * 4,
     {2, 1, 1},
     20 * 4},
    {"weights",
     Layout::kWeights,
     QenN_DataType::kFloat32,
     {3, 3, 1, 5, 6, 1},
     9 * 8 * 8 * 4,
     {8, 2, 9},
     9 * 8 * 8 * 4},
    {"weightsCodes",
     Layout::kMatrix,
     QenN_DataType::kUint8,
     {1, 1, 1, 5, 6, 1},
     8 * 8,
     {2, 2, 1},
     8 * 8},
    {"weightsInt",
     Layout::kDeconvWeights,
     QenN_DataType::kInt32,
     {2, 1, 1, 4, 4, 1},
     2 * 16 * 4,
     {4, 1, 2},
     2 * 16 * 4},
    {"grouped",
     Layout::kWeights,
     QenN_DataType::kFloat16,
     {3, 3, 1, 3, 5, 2},
     9 * 3 * 8 * 2,
     {3, 2, 9},
     9 * 4 * 8 * 4},
    {"weights3d",
     Layout::kWeights3d,
     QenN_DataType::kFloat32,
     {2, 2, 3, 4, 4, 1},
     12 * 4 * 4 * 4,
     {4, 1, 12},
     12 * 4 * 4 * 4},
};

// What the device holds: planes packed into texels of four, anything else as the host gave it,
// and zeros behind.
std::vector<uint8_t> expectedParam(const ParamCase& c, const std::vector<uint8_t>& host,
                                   size_t size) {
  // Starting from zeros makes the padding part of the expectation: lanes beyond N and bytes past
  // the host data must read back as 0.
  std::vector<uint8_t> expected(size, 0);
  if (c.layout != Layout::kNchw) {
    std::copy(host.begin(), host.end(), expected.begin());
    return expected;
  }
  // The low four bits of the type serve as the element size in bytes.
  const size_t s = static_cast<uint32_t>(c.type) & 15U;
  const size_t plane = static_cast<size_t>(c.shape.width) * c.shape.height;
  for (int n = 0; n < c.shape.batch; ++n) {
    for (size_t i = 0; i < plane; ++i) {
      // n / 4 picks the group of texels and n % 4 the lane. With planes of 6 floats, n = 4 and i =
      // 1 read host element 25 and land at element 24 + 4 + 0 = 28, byte 112.
      const size_t to = (static_cast<size_t>(n / 4) * plane * 4 + 4 * i + n % 4) * s;
      std::memcpy(&expected[to], &host[(n * plane + i) * s], s);
    }
  }
  return expected;
}

TEST_P(VulkanTransfer, ParamsReachTheDeviceInTheirLayout) {
  for (const ParamCase& c : kParamCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> host = countingBytes(c.hostBytes);
    const Owned param =
        own(VulkanCreateTensorByLayout(host.data(), c.shape, c.layout, c.type, context_));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->dataType(), c.type);
    if (images()) {
      ASSERT_EQ(param->kind(), VulkanTensor::Kind::kImage);
      EXPECT_EQ(param->extent(), c.imageExtent);
    } else {
      ASSERT_EQ(param->kind(), VulkanTensor::Kind::kBuffer);
      EXPECT_EQ(param->byteSize(), c.bufferBytes);
    }
    // The size comes from the tensor, so the comparison covers its padding as well. "grouped" has
    // 432 host bytes but a buffer of 1152, whose remaining 720 must be zero.
    EXPECT_EQ(readBack(param.get()), expectedParam(c, host, param->byteSize()));
  }
}

// Each call spoils one argument of a valid request: the layout, the type, a height of 0, then the
// context. The shape needs only 256 bytes of floats, so the 1024 host bytes are never the reason
// for a refusal.
TEST_P(VulkanTransfer, ParamsOfAnotherLayoutOrTypeAreRefused) {
  const std::vector<uint8_t> host(1024, 1);
  const VulkanParamShape shape = {2, 2, 1, 4, 4, 1};
  EXPECT_EQ(VulkanCreateTensorByLayout(host.data(), shape, Layout::kNhwc, QenN_DataType::kFloat32,
                                       context_),
            nullptr);
  EXPECT_EQ(VulkanCreateTensorByLayout(host.data(), shape, Layout::kWeights,
                                       static_cast<QenN_DataType>(82), context_),
            nullptr);
  EXPECT_EQ(VulkanCreateTensorByLayout(host.data(), {2, 0, 1, 4, 4, 1}, Layout::kWeights,
                                       QenN_DataType::kFloat32, context_),
            nullptr);
  EXPECT_EQ(VulkanCreateTensorByLayout(host.data(), shape, Layout::kWeights,
                                       QenN_DataType::kFloat32, kVulkanNoContext),
            nullptr);
}

TEST_P(VulkanTransfer, AnImageSurvivesARoundTripThroughTransfers) {
  const Owned image = own(VulkanCreateTensor(QenN_DataType::kFloat32, {5, 3, 2}));
  ASSERT_NE(image, nullptr);
  // The kind is known only once the tensor exists, so the skip follows the creation.
  if (image->kind() != VulkanTensor::Kind::kImage) GTEST_SKIP() << "buffer mode makes no images";
  const std::vector<uint8_t> bytes = countingBytes(image->byteSize());
  const Owned staging = own(VulkanCreateTensorFromHost(bytes.data(), bytes.size(), bytes.size()));
  ASSERT_EQ(VulkanBeginTransfer(context_), Result::kOk);
  ASSERT_EQ(VulkanCopyBufferToImage(staging.get(), image.get(), 5, 3, 2, context_), Result::kOk);
  ASSERT_EQ(VulkanEndTransferAndWait(context_), Result::kOk);
  EXPECT_EQ(image->layout(), VK_IMAGE_LAYOUT_GENERAL);
  EXPECT_EQ(readBack(image.get()), bytes);
  EXPECT_EQ(readBack(image.get()), bytes);  // from GENERAL again, not from an assumed layout

  // Refused copies inside an open transfer must leave it usable, as the final wait has to succeed.
  // The image is 5 texels wide, not 6, and fills 480 bytes where the small buffer has 16; the
  // 32-byte copies overrun that buffer first as target, then as source.
  ASSERT_EQ(VulkanBeginTransfer(context_), Result::kOk);
  EXPECT_EQ(VulkanCopyBufferToImage(staging.get(), image.get(), 6, 3, 2, context_),
            Result::kBadArgument);
  const Owned small = own(VulkanCreateBuffer(16, true));
  EXPECT_EQ(VulkanCopyImageToBuffer(small.get(), image.get(), 5, 3, 2, context_),
            Result::kBadArgument);
  EXPECT_EQ(VulkanCopyBuffer(small.get(), staging.get(), 32, context_), Result::kBadArgument);
  EXPECT_EQ(VulkanCopyBuffer(staging.get(), small.get(), 32, context_), Result::kBadArgument);
  EXPECT_EQ(VulkanEndTransferAndWait(context_), Result::kOk);
}

// The generator names the variants after the mode instead of an index.
INSTANTIATE_TEST_SUITE_P(Modes, VulkanTransfer, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Images" : "Buffers"; });

// Host copies need a runtime but no mode.
class VulkanHostCopies : public VulkanTransfer {};

TEST_P(VulkanHostCopies, UploadPadsEachItemToFourChannels) {
  constexpr int kW = 2, kH = 2, kC = 3, kN = 2;
  std::vector<float> host(kW * kH * kC * kN);
  std::iota(host.begin(), host.end(), 1.0F);
  const Owned staging = own(VulkanCreateBuffer(kW * kH * 4 * kN * sizeof(float), true));
  // This first call takes the mapping that the test holds; the later calls just fetch its pointer
  // again. The upload must not release it.
  VulkanMapTensor(staging.get());
  // Bytes of 0xFF make NaN floats, which equal nothing, so a word the upload leaves untouched
  // fails the comparison.
  std::memset(VulkanMapTensor(staging.get()), 0xFF, staging->byteSize());  // the gap is zeroed
  ASSERT_EQ(VulkanUploadTensor(staging.get(), host.data(), kW, kH, kC, kN, QenN_DataType::kFloat32),
            Result::kOk);
  const auto* words = static_cast<const float*>(VulkanMapTensor(staging.get()));
  EXPECT_TRUE(staging->mapped());  // a mapping that its owner holds stays
  for (int n = 0; n < kN; ++n) {
    for (int i = 0; i < kW * kH * 4; ++i) {
      // Channels stay planar, so the padding sits at the end of each item: 12 floats, then 4
      // zeros. Item 1 starts at word 16 but at host element 12.
      const float expected = i < kW * kH * kC ? host[n * kW * kH * kC + i] : 0.0F;
      EXPECT_EQ(words[n * kW * kH * 4 + i], expected) << n << ' ' << i;
    }
  }
  // One item more than the buffer holds is refused, not written past its end.
  EXPECT_EQ(
      VulkanUploadTensor(staging.get(), host.data(), kW, kH, kC, kN + 1, QenN_DataType::kFloat32),
      Result::kBadArgument);
  // Not host-visible, and refused for that alone: 256 bytes are ample for one padded texel.
  const Owned device = own(VulkanCreateBuffer(256, false));
  EXPECT_EQ(VulkanUploadTensor(device.get(), host.data(), 1, 1, 1, 1, QenN_DataType::kFloat32),
            Result::kBadArgument);
}

TEST_P(VulkanHostCopies, DownloadDropsRowAndChannelPadding) {
  struct Case {
    int width, height, channels, batch;
  };
  for (const Case& c : {Case{6, 3, 2, 2}, Case{4, 2, 5, 1}}) {
    // Rows and channels are each rounded up to four. The 6 x 3 case with 2 channels has a pitch of
    // 8 and 4 planes per item, 192 bytes in all, so every padded byte is distinct.
    const int pitch = (c.width + 3) / 4 * 4;
    const int planes = (c.channels + 3) / 4 * 4;
    std::vector<uint8_t> padded(static_cast<size_t>(pitch) * c.height * planes * c.batch);
    std::iota(padded.begin(), padded.end(), uint8_t{0});
    const Owned staging = own(VulkanCreateTensorFromHost(padded.data(), padded.size(), 0));
    std::vector<uint8_t> host(static_cast<size_t>(c.width) * c.height * c.channels * c.batch);
    ASSERT_EQ(VulkanDownloadTensor(staging.get(), host.data(), c.width, c.height, c.channels,
                                   c.batch, QenN_DataType::kUint8),
              Result::kOk);
    // The test took no mapping of its own, so the download must not leave one behind.
    EXPECT_FALSE(staging->mapped());
    size_t i = 0;
    for (int n = 0; n < c.batch; ++n) {
      for (int ch = 0; ch < c.channels; ++ch) {
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x, ++i) {
            // Item 1 of the first case starts at (1 * 4 + 0) * 3 * 8 = 96 in the padded bytes, but
            // at 36 in the tight host array.
            const size_t from = ((static_cast<size_t>(n) * planes + ch) * c.height + y) * pitch + x;
            ASSERT_EQ(host[i], padded[from]) << c.width << ' ' << n << ch << y << x;
          }
        }
      }
    }
    EXPECT_EQ(VulkanDownloadTensor(staging.get(), host.data(), c.width, c.height, c.channels,
                                   c.batch + 1, QenN_DataType::kUint8),
              Result::kBadArgument);
  }
}

TEST_P(VulkanHostCopies, PackingPlanesIntoTexelsIsUndoneByUnpacking) {
  constexpr int kW = 3, kH = 2, kN = 5;
  std::vector<uint32_t> planes(kW * kH * kN);
  std::iota(planes.begin(), planes.end(), 1U);
  // Five planes need two groups of four lanes, hence room for 8 planes; the 0xFF fill shows
  // whether the three spare lanes are cleared.
  const Owned tensor = own(VulkanCreateBuffer(kW * kH * 8 * sizeof(uint32_t), true));
  std::memset(VulkanMapTensor(tensor.get()), 0xFF, tensor->byteSize());
  VulkanUnmapTensor(tensor.get());
  ASSERT_EQ(VulkanPackIntoTensor(tensor.get(), planes.data(), kW, kH, kN), Result::kOk);
  const auto* words = static_cast<const uint32_t*>(VulkanMapTensor(tensor.get()));
  EXPECT_EQ(words[0], 1U);                                      // n 0, h 0, w 0
  EXPECT_EQ(words[1], 1U + kW * kH);                            // n 1 in the next lane
  // Row 1, column 1 is texel 4, and its lane 2 is word 18. It holds 1 + 12 + 3 + 1 = 17.
  EXPECT_EQ(words[4 * kW + 4 + 2], 1U + 2 * kW * kH + kW + 1);  // n 2, h 1, w 1
  EXPECT_EQ(words[4 * kW * kH], 1U + 4 * kW * kH);              // n 4 opens the second group
  EXPECT_EQ(words[4 * kW * kH + 1], 0U);                        // a lane beyond N
  VulkanUnmapTensor(tensor.get());
  std::vector<uint32_t> back(planes.size());
  ASSERT_EQ(VulkanUnpackFromTensor(back.data(), tensor.get(), kW, kH, kN), Result::kOk);
  EXPECT_EQ(back, planes);
  // Nine planes would need a third group, 72 words where the buffer has 48.
  EXPECT_EQ(VulkanPackIntoTensor(tensor.get(), planes.data(), kW, kH, 9), Result::kBadArgument);
}

INSTANTIATE_TEST_SUITE_P(Buffers, VulkanHostCopies, testing::Values(false));

// 65504 is the largest finite half, and 65520, midway to the next step, rounds to infinity.
// 0x1p-25 is midway between zero and the smallest subnormal and rounds to the even one, zero.
TEST(VulkanHalf, ConvertsAtTheEdgesOfTheRange) {
  struct Case {
    float value;
    uint16_t half;
  };
  for (const Case& c : {Case{65504.0F, 0x7BFF}, Case{65520.0F, 0x7C00}, Case{-65520.0F, 0xFC00},
                        Case{0x1p-25F, 0x0000}, Case{0x1p-24F, 0x0001}, Case{-0x1p-24F, 0x8001},
                        Case{1.0F, 0x3C00}, Case{std::nanf(""), 0x7FFF}}) {
    EXPECT_EQ(VulkanF32ToF16(c.value), c.half) << c.value;
  }
  // A subnormal: 512 steps of 0x1p-24.
  EXPECT_EQ(VulkanF16ToF32(0x0200), 0x1p-15F);
  EXPECT_EQ(VulkanF16ToF32(0xFC00), -INFINITY);
  for (const uint16_t nan : {uint16_t{0x7E00}, uint16_t{0xFC01}}) {
    // Compared as bits because a NaN never equals itself. Both inputs give the same pattern, so
    // the sign and payload of 0xFC01 are not kept.
    EXPECT_EQ(std::bit_cast<uint32_t>(VulkanF16ToF32(nan)), 0x7FFFFFFFU);
  }
  // These values are exact in half precision, so the round trip must return them unchanged.
  const float values[] = {0.5F, -2.0F, 3.0F};
  uint16_t halves[3];
  float back[3];
  VulkanFloatToHalf(halves, values, 3);
  VulkanHalfToFloat(back, halves, 3);
  EXPECT_EQ(std::vector<float>(back, back + 3), std::vector<float>(values, values + 3));
}

}  // namespace
}  // namespace zephyl::nn::test

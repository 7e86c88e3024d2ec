#include "nn/gpu/vulkan/dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/vulkan/quant_support.h"
#include "nn/vulkan/runtime_alone.h"

namespace zephyl::nn::test {
namespace {

[[maybe_unused]] const bool kDriversHeld = (holdVulkanDriversOpen(), true);

// Dumps of what an Input moved to the device, in every mode and precision: every batch item,
// channel and depth, in the caller's order.
class VulkanDumps : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanDumps, onVulkan());

QenN_Tensor& firstActivation(QenN_Net& net) { return net[net.items(net.tensors)[0]]; }

TEST_P(VulkanDumps, AnInputsTensorComesOutInOrder) {
  const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
  for (const Dims& dims : {Dims{2, 5, 3, 7}, Dims{1, 6, 3, 5, 2}}) {
    writer::Graph graph;
    graph.output(graph.input(dims));
    LiveNet net(graph, GetParam());
    const Array input = randomInputs(graph)[0];
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    VulkanTensor* tensor = vulkanTensorOf(firstActivation(*net.handle()));
    ASSERT_NE(tensor, nullptr);
    const QenN_DataType type = GetParam().target.dataType;
    InFolder folder(true);
    VulkanDumpTensor(tensor, dims.w, dims.h, dims.d, dims.c, dims.n, 0, type, "input");
    expectValuesNear(folder.values("_input.txt"), input, half ? 1e-3 : 1e-6);
    // More than the tensor holds, or another type than it has room for, writes nothing.
    VulkanDumpTensor(tensor, dims.w, dims.h, dims.d, dims.c, 4 * dims.n, 0, type, "larger");
    EXPECT_TRUE(folder.values("_larger.txt").empty());
    VulkanDumpTensor(nullptr, dims.w, dims.h, dims.d, dims.c, dims.n, 0, type, "none");
    EXPECT_TRUE(folder.values("_none.txt").empty());
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// Without the dump folder nothing is written; the staging goes with the failure, and the next
// dump takes the number that the failed one did not use.
TEST_P(VulkanDumps, AFileThatCannotBeOpenedIsReported) {
  const Dims dims = {1, 3, 2, 2};
  writer::Graph graph;
  graph.output(graph.input(dims));
  LiveNet net(graph, GetParam());
  const Array input = randomInputs(graph)[0];
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  VulkanTensor* tensor = vulkanTensorOf(firstActivation(*net.handle()));
  const QenN_DataType type = GetParam().target.dataType;
  std::string printed;
  {
    InFolder folder(false);
    testing::internal::CaptureStdout();
    VulkanDumpTensorQuant(tensor, 2, 2, 1, 3, 1, 0, type, 0, "lost", 1.0F);
    printed = testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(printed, "open out file error\n");
  InFolder folder(true);
  VulkanDumpTensorQuant(tensor, 2, 2, 1, 3, 1, 0, type, 0, "kept", 1.0F);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("vulkan_dump")) {
    files.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0].substr(files[0].find('_')), "_kept.txt");

  // A plain dump between two of these takes a number of its own kind; one of no batch item
  // writes nothing and takes none.
  VulkanDumpTensor(tensor, 2, 2, 1, 3, 1, 0, type, "plain");
  VulkanDumpTensorQuant(tensor, 2, 2, 1, 3, 0, 0, type, 0, "empty", 1.0F);
  VulkanDumpTensorQuant(tensor, 2, 2, 1, 3, 1, 0, type, 0, "again", 1.0F);
  const int kept = std::stoi(files[0]);
  EXPECT_TRUE(std::filesystem::exists("vulkan_dump/" + std::to_string(kept + 1) + "_again.txt"));
  EXPECT_EQ(vulkanValidationLog(), "");
}

// A tensor of a net that has not run yet holds nothing defined, but its dump is still a valid copy:
// every value is written, and the validation layer sees an image leave its first layout first.
TEST_P(VulkanDumps, ATensorNoRunHasWrittenIsDumpedValidly) {
  const Dims dims = {2, 5, 3, 4};
  writer::Graph graph;
  graph.output(graph.input(dims));
  LiveNet net(graph, GetParam());
  ASSERT_EQ(net.created(), Result::kOk);
  VulkanTensor* tensor = vulkanTensorOf(firstActivation(*net.handle()));
  ASSERT_NE(tensor, nullptr);
  InFolder folder(true);
  VulkanDumpTensor(tensor, dims.w, dims.h, 1, dims.c, dims.n, 0, GetParam().target.dataType,
                   "unwritten");
  VulkanDumpTensor(tensor, dims.w, dims.h, 1, dims.c, dims.n, 0, GetParam().target.dataType,
                   "twice");
  EXPECT_EQ(folder.lines("_unwritten.txt"), size_t{2 * 5 * 3 * 4});
  EXPECT_EQ(folder.lines("_twice.txt"), size_t{2 * 5 * 3 * 4});
  EXPECT_EQ(vulkanValidationLog(), "");

  // A run afterwards still gives the input back.
  const Array input = randomInputs(graph)[0];
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  VulkanDumpTensor(tensor, dims.w, dims.h, 1, dims.c, dims.n, 0, GetParam().target.dataType,
                   "written");
  const bool half = GetParam().target.dataType == QenN_DataType::kFloat16;
  expectValuesNear(folder.values("_written.txt"), input, half ? 1e-3 : 1e-6);
  EXPECT_EQ(vulkanValidationLog(), "");
}

class VulkanQuantDumps : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanQuantDumps, vulkanCodes());

// Codes come out as real values, by the zero point and scale given.
TEST_P(VulkanQuantDumps, CodesAreDequantized) {
  const Dims dims = {2, 5, 3, 4, 2};
  writer::Graph graph;
  graph.output(graph.input(dims, codes(0.5F, 7)));
  LiveNet net(graph, GetParam());
  const Array input = randomCodes(dims, 3);
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  VulkanTensor* tensor = vulkanTensorOf(firstActivation(*net.handle()));
  InFolder folder(true);
  VulkanDumpTensorQuant(tensor, dims.w, dims.h, dims.d, dims.c, dims.n, 0, QenN_DataType::kUint8, 7,
                        "codes", 0.5F);
  expectValuesNear(folder.values("_codes.txt"), dequantized(input, codes(0.5F, 7)), 1e-6);
  EXPECT_EQ(vulkanValidationLog(), "");
}

}  // namespace
}  // namespace zephyl::nn::test

// The OpenCL programs that the operators can ask for: their names, what one work item of each
// covers, and the kernel file that each is built from.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephyl::nn {

// The elements that one work item covers along each extent of a launch.
struct OclKernelAttr {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  int32_t channel = 0;
  int32_t batch = 0;

  bool operator==(const OclKernelAttr&) const = default;
};

struct OclProgramInfo {
  std::string_view name;
  OclKernelAttr tile;
  // A file of kernels/, and what specialises it besides the window in the name: words of the form
  // NAME or NAME=value.
  std::string_view file = {};
  std::string_view defines = {};
  // Of kernel variant 1; zero in the programs that have a single kernel.
  OclKernelAttr secondTile = {};

  // One record for each kernel variant.
  std::vector<OclKernelAttr> attributes() const;
};

std::span<const OclProgramInfo> oclPrograms();

// Null for a name that is not in the table.
const OclProgramInfo* findOclProgram(std::string_view name);

// The window that a name such as "conv_k3x3_s2x2_d1x1" spells out. The pads are those that the
// kernel applies by itself.
struct OclProgramWindow {
  int kernelH = 1, kernelW = 1;
  int strideH = 1, strideW = 1;
  int dilationH = 1, dilationW = 1;
  int padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;

  bool operator==(const OclProgramWindow&) const = default;
};

std::optional<OclProgramWindow> oclProgramWindow(std::string_view name);

// One field of such a name: ('k', {3, 3}) gives "_k3x3".
std::string oclNameField(char letter, std::initializer_list<int> numbers);

// The border that the deconvolution programs expect on both sides of their input along one axis:
// the number of earlier input positions that reach a result.
constexpr int oclDeconvPrePad(int kernel, int stride) { return (kernel - 1) / stride; }

}  // namespace zephyl::nn

// Puts together the OpenCL C text of a program from the embedded kernel files.
#pragma once

#include <string>

#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn {

// The kernel function of variant `index`, in sources and binaries alike.
std::string oclKernelFunctionName(int index);

// The row's defines, the prelude, then the row's file once for each variant. Empty for a row
// without a file.
std::string oclProgramSource(const OclProgramInfo& program);

}  // namespace zephyl::nn

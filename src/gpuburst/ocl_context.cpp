/*
 * Builds all the OpenCL objects of the fusion in one go: the device, then what its vendor and
 * extensions allow, then the programs, then the kernels out of them. Constant tables indexed by
 * Kernel and Program hold the names, sources and options, so their order has to follow the enums.
 * If the device fails to open, the context is returned without programs or kernels, and launches
 * on it do nothing because the device keeps its error.
 */
#include "gpuburst/ocl_context.h"

#include <string>
#include <string_view>
#include <utility>

namespace zephyl::gpuburst {
namespace {

struct KernelInfo {
  const char* name;
  const char* label;
};

#define ZEPHYL_KERNEL_INFO(name, label) {#name, label},
constexpr KernelInfo kKernels[kKernelCount] = {ZEPHYL_FUSION_KERNELS(ZEPHYL_KERNEL_INFO)};
#undef ZEPHYL_KERNEL_INFO

constexpr std::string_view kMainFiles[] = {"common.cl", "correct.cl", "mosaic.cl",  "ppg.cl",
                                           "ahd.cl",    "fuse.cl",    "pyramid.cl", "flow.cl"};
constexpr std::string_view kAreaResizeFiles[] = {"common.cl", "resize_area.cl"};
constexpr std::string_view kLinearResizeFiles[] = {"common.cl", "resize_linear.cl"};

struct ProgramInfo {
  ProgramSource source;
  const char* optionSuffix;
};

// Indexed by Program. The suffix follows kBuildOptions, and the resizes use it to fix their types
// through macros: one uchar channel for the area one, float2 with cn=2 for the linear one.
constexpr ProgramInfo kPrograms[kProgramCount] = {
    {{"fusion", kMainFiles}, " "},
    {{"Knl_ResizeAREA", kAreaResizeFiles},
     " -D cn=1 -D WTV=float -D convertToWTV=convert_float -D convertToT=convert_uchar_sat_rte"
     " -D T1=uchar -D T=uchar "},
    {{"Knl_ResizeLN", kLinearResizeFiles},
     "-D INTER_LINEAR -D depth=5 -D T=float2 -D T1=float -D WT=float2 -D convertToWT=noconvert"
     "                 -D convertToDT=noconvert -D cn=2 -D INTER_RESIZE_COEF_BITS=11"},
};

// A kernel not named here belongs to the main program, so only one whose source lies elsewhere
// needs a case.
constexpr Program programOf(int kernel) {
  if (kernel == Knl_ResizeAREA) return kAreaResizeProgram;
  return kernel == Knl_ResizeLN ? kLinearResizeProgram : kMainProgram;
}

// The first match wins.
constexpr std::pair<std::string_view, Vendor> kVendorNames[] = {
    {"Qualcomm", kQualcomm}, {"QUALCOMM", kQualcomm}, {"ARM", kArm},
    {"Intel", kIntel},       {"INTEL", kIntel},
};

// The search is case-sensitive and matches anywhere in the text.
Vendor identifyVendor(const std::string& text) {
  for (const auto& [name, vendor] : kVendorNames) {
    if (text.find(name) != std::string::npos) return vendor;
  }
  logInfo("Unknown vendor name = %s.\n", text.c_str());
  return kUnknownVendor;
}

void buildKernels(OclMfContext& gpu) {
  for (int i = 0; i < kProgramCount; ++i) {
    std::string options = std::string(kBuildOptions) + " " + kPrograms[i].optionSuffix;
    // An option of Arm's own compiler, which another vendor's may reject.
    if (gpu.vendor == kArm) options += " -cl-arm-non-uniform-work-group-size";
    Ocl_BuildProgram(gpu.device, kPrograms[i].source, options, gpu.programs[i]);
    ++oclMfCounts().programs;
  }
  for (int i = 0; i < kKernelCount; ++i) {
    gpu.kernels[i] =
        Ocl_getKernel(gpu.device, gpu.programs[programOf(i)].get(), kKernels[i].name, i);
  }
}

}  // namespace

OclMfCounts& oclMfCounts() {
  static OclMfCounts counts;
  return counts;
}

void OclMfContext::launch(Kernel kernel, WorkSize global, WorkSize local,
                          std::initializer_list<KernelArgument> arguments) {
  device.launch(kernels[kernel].get(), kKernels[kernel].label, global, local, arguments);
}

OwnedContext OclContextCreate() {
  OwnedContext gpu(new OclMfContext);
  // Counted before the device is looked at, because the owner's deleter lowers the tally for a
  // failed context too.
  ++oclMfCounts().contexts;
  if (gpu->device.error() != CL_SUCCESS) return gpu;
  gpu->vendor = identifyVendor(gpu->device.text(CL_DEVICE_VENDOR));
  gpu->importsSharedMemory =
      gpu->device.text(CL_DEVICE_EXTENSIONS).find("cl_qcom_ion_host_ptr") != std::string::npos;
  buildKernels(*gpu);
  return gpu;
}

int OclContextRelease(OclMfContext* context) {
  if (context->device.queue() != nullptr) context->device.finish();
  // Members go in reverse order: kernels, programs, and last the device, whose destructor unloads
  // the library that the other releases still call into.
  delete context;
  --oclMfCounts().contexts;
  return 0;
}

}  // namespace zephyl::gpuburst

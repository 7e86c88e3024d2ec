#include "nn/gpu/opencl/device_identity.h"

#include <algorithm>
#include <array>
#include <span>

namespace zephyl::nn {
namespace {

using enum OclVendor;

// Alternatives, of which a text must contain one. No alternative at all matches every text.
using AnyOf = std::array<std::string_view, 12>;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool containsAny(std::string_view text, const AnyOf& parts, const std::string& prefix = {}) {
  return parts[0].empty() || std::ranges::any_of(parts, [&](std::string_view part) {
           return !part.empty() && contains(text, prefix + std::string(part));
         });
}

struct VendorRow {
  OclVendor vendor;
  OclMemoryMode mode;
  AnyOf names;
};

constexpr VendorRow kVendors[] = {
    {kIntel, OclMemoryMode::kImage, {"Intel", "INTEL"}},
    {kNvidia, OclMemoryMode::kImage, {"Nvidia", "NVIDIA"}},
    {kAmd, OclMemoryMode::kBuffer, {"AMD", "Advanced Micro Devices"}},
    {kQualcomm, OclMemoryMode::kImage, {"Qualcomm", "QUALCOMM"}},
    {kArm, OclMemoryMode::kBuffer, {"ARM"}},
    {kImagination, OclMemoryMode::kImage, {"Imagination", "IMAGINATION"}},
    {kVivante, OclMemoryMode::kBuffer, {"Vivante", "VIVANTE"}},
    {kSamsung, OclMemoryMode::kBuffer, {"Samsung", "SAMSUNG"}},
    {kMicrosoft, OclMemoryMode::kImage, {"Microsoft"}},
};

struct TagRow {
  OclVendor vendor;
  std::string_view tag;
  AnyOf models = {};
  std::string_view family = {};  // must be there as well
};

// The first row that matches wins. Qualcomm names the model in the version text, behind
// kAdrenoPrefix; all others name it in the device name.
constexpr const char* kAdrenoPrefix = "Adreno(TM) ";
constexpr TagRow kTags[] = {
    {kIntel, "_intel_hd_4600", {"Intel(R) HD Graphics 4600"}},
    {kIntel, "_intel_hd_630", {"Intel(R) HD Graphics 630"}},
    {kIntel, "_intel_uhd_630", {"Intel(R) UHD Graphics 630"}},
    {kIntel, "_intel_iris_xe", {"Intel(R) Iris(R) Xe Graphics"}},
    {kIntel, "_intel"},
    {kNvidia, "_nvidia_tesla_v100", {"V100"}, "Tesla"},
    {kNvidia, "_nvidia_titan_xp", {"Xp"}, "TITAN"},
    {kNvidia, "_nvidia_geforce_gtx1080", {"GTX 1080"}, "GeForce"},
    {kNvidia, "_nvidia_geforce_rtx3060", {"RTX 3060"}, "GeForce"},
    {kNvidia, "_nvidia_geforce_rtx3080", {"RTX 3080"}, "GeForce"},
    {kNvidia, "_nvidia"},
    {kAmd, "_amd_gfx1040", {"gfx1040"}},
    {kAmd, "_amd"},
    {kQualcomm, "_qc_adreno_730", {"730", "C500"}},
    {kQualcomm, "_qc_adreno_702", {"702"}},
    {kQualcomm,
     "_qc_adreno_640",
     {"660", "650", "640", "630", "620", "619", "618", "616", "615", "612", "610", "642L"}},
    {kQualcomm, "_qc_adreno_509", {"540", "509", "506", "505"}},
    {kQualcomm, "_qc_adreno_730", {"7"}},
    {kQualcomm, "_qc_adreno_640", {"6"}},
    {kQualcomm, "_qc_adreno_540", {"5"}},
    {kQualcomm, "_qc_adreno_730"},
    {kArm, "_mali_turse", {"Mali-TTUX_B", "Mali-G715-Immortalis"}},
    {kArm,
     "_mali_valhall",
     {"Mali-G710", "Mali-G78", "Mali-G77", "Mali-G610", "Mali-G68", "Mali-G57", "Mali-TNAX"}},
    {kArm,
     "_mali_bifrost",
     {"Mali-G76", "Mali-G72", "Mali-G71", "Mali-G52", "Mali-G51", "Mali-G31", "Mali-TDVX"}},
    {kArm,
     "_mali_midgard",
     {"Mali-T880", "Mali-T860", "Mali-T830", "Mali-T820", "Mali-T760", "Mali-T720", "Mali-T628"}},
    {kArm, "_mali_valhall"},
    {kImagination, "_powervr_rogue_gm9446", {"GM9446"}, "PowerVR"},
    {kImagination, "_powervr_rogue_ge8300", {"GE8300"}, "PowerVR"},
    {kImagination, "_powervr_rogue_ge8320", {"GE8320"}, "PowerVR"},
    {kImagination, "_powervr_rogue_gx6650", {"GX6650"}, "PowerVR"},
    {kImagination, "_powervr_rogue_bxm8256", {"BXM-8-256"}, "PowerVR"},
    {kImagination, "_rogue"},
    {kVivante, "_vivante_gc7000l", {"GC7000L"}, "Vivante"},
    {kVivante, "_vivante_gc7000xsvx", {"GC7000XSVX"}, "Vivante"},
    {kVivante, "_vivante"},
    {kSamsung, "_amd_gfx1040", {"920"}, "Xclipse"},
    {kSamsung, "_ss"},
    {kMicrosoft, "_adreno_8cx_gen3", {"Adreno(TM) 8cx Gen 3"}},
    {kMicrosoft, "_microsoft"},
};

struct DriverRow {
  std::string_view release;
  std::string_view suffix;
};

constexpr DriverRow kMaliDrivers[] = {
    {"v1.r38p", "_r38p1"},  {"v1.r34p0", "_r34p0"}, {"v1.r32p1", "_r32p1"}, {"v1.r32p0", "_r32p0"},
    {"v1.r28p0", "_r28p0"}, {"v1.r27p0", "_r27p0"}, {"v1.r26p0", "_r26p0"}, {"v1.r25p1", "_r25p1"},
    {"v1.r23p0", "_r23p0"}, {"v1.r21p0", "_r21p0"}, {"v1.r20p0", "_r20p0"}, {"v1.r19p0", "_r19p0"},
    {"v1.r18p0", "_r18p0"}, {"v1.r16p0", "_r16p0"}, {"v1.r7p0", "_r7p0"},   {"v1.r14p0", "_r14p0"},
};
constexpr DriverRow kPowerVrDrivers[] = {{"1.15", "_115"}, {"1.13", "_113"}, {"1.11", "_111"}};

std::string_view modelTag(OclVendor vendor, const OclDeviceTexts& texts) {
  const std::string& text = vendor == kQualcomm ? texts.version : texts.name;
  const std::string prefix = vendor == kQualcomm ? kAdrenoPrefix : "";
  for (const TagRow& row : kTags) {
    if (row.vendor == vendor && contains(text, row.family) &&
        containsAny(text, row.models, prefix)) {
      return row.tag;
    }
  }
  return {};
}

std::string_view driverSuffix(std::span<const DriverRow> drivers, std::string_view text) {
  for (const DriverRow& row : drivers) {
    if (contains(text, row.release)) return row.suffix;
  }
  return {};
}

}  // namespace

OclVendor oclVendorOf(std::string_view vendorText) {
  for (const VendorRow& row : kVendors) {
    if (containsAny(vendorText, row.names)) return row.vendor;
  }
  return kUnknown;
}

OclMemoryMode oclMemoryModeOf(OclVendor vendor, bool isProcessor) {
  const auto* row = std::ranges::find(kVendors, vendor, &VendorRow::vendor);
  return isProcessor || row == std::end(kVendors) ? OclMemoryMode::kBuffer : row->mode;
}

std::string oclGpuTagOf(OclVendor vendor, const OclDeviceTexts& texts) {
  std::string tag(modelTag(vendor, texts));
  if (vendor == kArm) {
    tag += driverSuffix(kMaliDrivers, texts.version);
    if (tag.ends_with("_r26p0") && contains(texts.productDevice, "KX5068")) tag += "_kx5068";
  } else if (vendor == kImagination) {
    tag += driverSuffix(kPowerVrDrivers, texts.driverVersion);
  }
  return tag;
}

}  // namespace zephyl::nn

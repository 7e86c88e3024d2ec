/*
 * Builds one OpenCL C text out of several embedded files, since the program is created from a
 * single string. The row's defines come first, so that the prelude and the kernel file both see
 * them; the kernel file then follows once per tile, each time under new variant defines. A
 * recursive step copies the files and expands their includes in place. No state is kept between
 * calls.
 */
#include "nn/gpu/opencl/program_source.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "imgcore/error.h"
#include "platform/embedded.h"

namespace zephyl {
EmbeddedFiles engineKernelFiles();
}

namespace zephyl::nn {
namespace {

using Defines = std::vector<std::pair<std::string, std::string>>;

Defines rowDefines(const OclProgramInfo& program) {
  Defines defines;
  std::istringstream words{std::string(program.defines)};
  for (std::string word; words >> word;) {
    // A bare word gets the value 1: GROUPED becomes GROUPED 1, while STEP=2 splits into STEP and
    // 2.
    const size_t equals = word.find('=');
    defines.emplace_back(word.substr(0, equals),
                         equals == std::string::npos ? "1" : word.substr(equals + 1));
  }
  const std::optional<OclProgramWindow> window = oclProgramWindow(program.name);
  // The conv3d names give no window here; their rows carry it as defines.
  if (!window) return defines;

  const auto define = [&](const char* name, int value) {
    defines.emplace_back(name, std::to_string(value));
  };
  define("KERNEL_H", window->kernelH);
  define("KERNEL_W", window->kernelW);
  define("STRIDE_H", window->strideH);
  define("STRIDE_W", window->strideW);
  define("DILATION_H", window->dilationH);
  define("DILATION_W", window->dilationW);
  // All four pads count: p0x1x0x1 sums to 2, so PAD_LEFT and PAD_TOP are defined, both as 0.
  if (window->padLeft + window->padRight + window->padTop + window->padBottom > 0) {
    define("PAD_LEFT", window->padLeft);
    define("PAD_TOP", window->padTop);
  }
  if (program.file == "deconvolution.cl") {
    define("PRE_PAD_H", oclDeconvPrePad(window->kernelH, window->strideH));
    define("PRE_PAD_W", oclDeconvPrePad(window->kernelW, window->strideW));
  }
  return defines;
}

Defines variantDefines(int variant, const OclKernelAttr& tile) {
  return {{"VARIANT", std::to_string(variant)},   {"KERNEL_NAME", oclKernelFunctionName(variant)},
          {"TILE_W", std::to_string(tile.width)}, {"TILE_H", std::to_string(tile.height)},
          {"TILE_D", std::to_string(tile.depth)}, {"TILE_C", std::to_string(tile.channel)},
          {"TILE_N", std::to_string(tile.batch)}};
}

void appendDefines(std::ostream& text, const Defines& defines) {
  for (const auto& [name, value] : defines) {
    // Variant 1 gives new values to the names of variant 0, and a changed #define needs the #undef
    // first.
    text << "#undef " << name << "\n#define " << name << ' ' << value << '\n';
  }
}

// The driver cannot see the embedded files, so #include lines are resolved here. The #line marks
// make its messages name the file and line that a developer would open.
void appendFile(std::ostream& text, const std::string& name) {
  constexpr std::string_view kInclude = "#include \"";
  const EmbeddedFile* file = findEmbedded(engineKernelFiles(), name);
  ZVK_ASSERT(file != nullptr);
  std::istringstream lines{std::string(file->text())};
  text << "#line 1 \"" << name << "\"\n";
  int number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    if (!line.starts_with(kInclude)) {
      text << line << '\n';
      continue;
    }
    // A file is pasted again at every include of it, so includes must not form a cycle.
    appendFile(text, line.substr(kInclude.size(), line.rfind('"') - kInclude.size()));
    text << "#line " << number + 1 << " \"" << name << "\"\n";
  }
}

}  // namespace

std::string oclKernelFunctionName(int index) {
  return "encrypted_kernel_name_" + std::to_string(index);
}

std::string oclProgramSource(const OclProgramInfo& program) {
  if (program.file.empty()) return {};
  std::ostringstream text;
  appendDefines(text, rowDefines(program));
  appendFile(text, "prelude.cl");
  int variant = 0;
  for (const OclKernelAttr& tile : program.attributes()) {
    appendDefines(text, variantDefines(variant++, tile));
    appendFile(text, std::string(program.file));
  }
  return std::move(text).str();
}

}  // namespace zephyl::nn

// The ways in which this machine can run a net.
#pragma once

#include <iosfwd>
#include <vector>

#include "netwriter/target.h"

namespace zephyl::nn::test {

struct Backend {
  const char* name;
  writer::Target target;
  double tolerance;            // of one layer, as a fraction of the output's peak
  void (*select)() = nullptr;  // to be called before a net is created, while none is alive
};

void PrintTo(const Backend& backend, std::ostream* out);

using Backends = std::vector<Backend>;

const Backend& cpuFloat();
Backends onCpu();
// Buffers in float and half, then images in float and half; none where there is no driver.
Backends onOpenCl();
// Buffers then images, each in float and half, on the Vulkan driver that the project installs.
// Only operators with a Vulkan form run there, so `everywhere` leaves it out.
Backends onVulkan();
Backends everywhere();
Backends oneOfEachDevice();  // for what depends on neither precision nor memory mode

}  // namespace zephyl::nn::test

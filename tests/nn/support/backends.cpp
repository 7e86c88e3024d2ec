#include "nn/support/backends.h"

#include <ostream>

#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

constexpr double kFloatTolerance = 1e-4;

constexpr Backend kBackends[] = {
    {"CpuFloat", {QenN_DeviceCode::kCpu, QenN_DataType::kFloat32}, kFloatTolerance},
};

Backends on(QenN_DeviceCode device) {
  Backends found;
  for (const Backend& backend : kBackends) {
    if (backend.target.device == device) found.push_back(backend);
  }
  return found;
}

}  // namespace

void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

const Backend& cpuFloat() { return kBackends[0]; }

Backends onCpu() { return on(QenN_DeviceCode::kCpu); }

Backends onOpenCl() {
  return zephyl::test::hasOpenCl() ? on(QenN_DeviceCode::kOpenCl) : Backends{};
}

Backends everywhere() {
  Backends all = onCpu();
  for (const Backend& backend : onOpenCl()) all.push_back(backend);
  return all;
}

}  // namespace zephyl::nn::test

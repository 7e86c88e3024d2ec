// The device that tests run on: a private system root with eight processors, properties, the log.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/android_log.h"

namespace zephyl::test {

// Moves sysfs and the dump folder into a temporary folder that is removed at exit. It runs before
// the pools start, so no test ever writes the real machine's processor switches.
void ensureTestRoot();

// Files below the test root, by their path on a device.
void writeSystemFile(std::string_view devicePath, std::string_view content);
std::string readSystemFile(std::string_view devicePath);

// A file of the source tree, such as "models/sky.weights".
std::string sourcePath(std::string_view relativePath);

// The cross build runs under qemu, slowly and without an OpenCL or Vulkan driver.
bool isEmulated();
inline bool hasOpenCl() { return !isEmulated(); }
inline bool hasVulkan() { return !isEmulated(); }

// Gives the test root that many processors and resizes the zvk and zq pools to match.
class ScopedCpuCount {
 public:
  explicit ScopedCpuCount(int count);
  ~ScopedCpuCount();
};

class ScopedProperty {
 public:
  ScopedProperty(std::string_view name, const std::string& value);
  ~ScopedProperty();

 private:
  std::string variable_;
  std::optional<std::string> previous_;
};

// Collects the log, of every priority, while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  // Each as "tag: text".
  std::vector<std::string> lines() const;
  int count(std::string_view fragment) const;
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::LogSink previous_;
};

}  // namespace zephyl::test

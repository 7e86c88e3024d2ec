// The device's own files: sysfs and the dump folder. The environment variable ZEPHYL_SYSTEM_ROOT
// moves all of them below another folder, which is how tests stay off the real machine's.
#pragma once

#include <string>
#include <string_view>

namespace zephyl::platform {

inline constexpr char kSystemRootVariable[] = "ZEPHYL_SYSTEM_ROOT";

// Where a device path such as "/sys/devices/system/cpu/possible" lies on this machine.
std::string systemPath(std::string_view devicePath);

// The number of processors that sysfs calls possible; 1 when it cannot be read.
int readPossibleCpuCount();

// The system's counts or, below another root, those of its sysfs.
int configuredCpuCount();
int onlineCpuCount();

}  // namespace zephyl::platform

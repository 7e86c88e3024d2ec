#include "platform/system_root.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zephyl::platform {

std::string systemPath(std::string_view devicePath) {
  const char* root = std::getenv(kSystemRootVariable);
  return std::string(root ? root : "").append(devicePath);
}

int readPossibleCpuCount() {
  constexpr int kLongestLine = 2000;
  char line[kLongestLine + 1] = {};
  std::ifstream(systemPath("/sys/devices/system/cpu/possible")).get(line, sizeof line);

  // The line lists processors and ranges of them: "0,2-3".
  int count = 0;
  std::istringstream list(line);
  for (std::string item; std::getline(list, item, ',');) {
    int first = 0, last = 0;
    if (item.find('-') != std::string::npos) std::sscanf(item.c_str(), "%d-%d", &first, &last);
    count += last - first + 1;
  }
  return count > 0 ? count : 1;
}

}  // namespace zephyl::platform

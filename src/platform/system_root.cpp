/*
 * Resolves device paths below an optional other root and counts processors. The root variable is
 * read again at each call: when it is set, the configured and online counts come from the sysfs
 * lists below it, otherwise from sysconf.
 */
#include "platform/system_root.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zephyl::platform {
namespace {

// Counts a sysfs list of processors and ranges of them, such as "0,2-3"; 0 when there is none.
int countCpuList(std::string_view devicePath) {
  constexpr int kLongestLine = 2000;
  char line[kLongestLine + 1] = {};
  // A file that cannot be opened leaves the line empty, so the loop below does not run and the
  // count is 0.
  std::ifstream(systemPath(devicePath)).get(line, sizeof line);

  int count = 0;
  std::istringstream list(line);
  for (std::string item; std::getline(list, item, ',');) {
    int first = 0, last = 0;
    if (item.find('-') != std::string::npos) std::sscanf(item.c_str(), "%d-%d", &first, &last);
    // A lone number leaves both ends at 0 and counts as one processor, so "0,2-3" gives 1 + 2 = 3.
    count += last - first + 1;
  }
  return count;
}

int systemCount(int name) { return static_cast<int>(std::max(sysconf(name), 1L)); }

}  // namespace

std::string systemPath(std::string_view devicePath) {
  const char* root = std::getenv(kSystemRootVariable);
  return std::string(root ? root : "").append(devicePath);
}

int readPossibleCpuCount() { return std::max(countCpuList("/sys/devices/system/cpu/possible"), 1); }

int configuredCpuCount() {
  return std::getenv(kSystemRootVariable) ? readPossibleCpuCount()
                                          : systemCount(_SC_NPROCESSORS_CONF);
}

int onlineCpuCount() {
  if (!std::getenv(kSystemRootVariable)) return systemCount(_SC_NPROCESSORS_ONLN);
  const int listed = countCpuList("/sys/devices/system/cpu/online");
  return listed > 0 ? listed : readPossibleCpuCount();
}

}  // namespace zephyl::platform

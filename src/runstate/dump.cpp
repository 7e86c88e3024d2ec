/*
 * Names debug dumps and writes buffers to files as raw bytes. An image dump formats its name into
 * a fixed stack buffer, then goes through the buffer dump, which tests level, name, folder and
 * path length before it opens a file. Callers get no result back.
 */
#include "runstate/dump.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>

#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {

void make_dump_name(char (&name)[kDumpNameSize], const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(name, sizeof name, format, arguments);
  va_end(arguments);
}

void DumpBufferToFile(int32_t level, const char* name, const void* buffer, int64_t size) {
  if (level < kLogDumps) return;
  if (!name) {
    logAt(kLogSteps, "file name is empty");
    return;
  }
  if (!GlobalDumpPath) return;
  constexpr size_t kLongestPath = 255;
  const std::string path = std::string(GlobalDumpPath) + "/" + name;
  // The limit counts folder, slash and name together; a path of 256 characters is dropped without
  // a log line.
  if (path.size() > kLongestPath) return;

  logAt(kLogSteps, "file name is %s", path.c_str());
  std::ofstream file(path, std::ios::binary);
  if (!file) {
    logAt(kLogSteps, "failed to open file %s", path.c_str());
    return;
  }
  file.write(static_cast<const char*>(buffer), size);
}

void dumpImage(const char* prefix, const char* suffix, const zvk::Mat& image) {
  char name[kDumpNameSize];
  make_dump_name(name, "%s_%s", prefix, suffix);
  DumpBufferToFile(default_loglevel, name, image.data, int64_t{image.rows} * image.step);
}

}  // namespace zephyl

// Debug dumps: intermediate images as headerless files in the folder GlobalDumpPath.
#pragma once

#include <cstdint>

#include "imgcore/mat.h"

namespace zephyl {

inline constexpr int kDumpNameSize = 1024;

// A name that does not fit is cut.
[[gnu::format(printf, 2, 3)]] void make_dump_name(char (&name)[kDumpNameSize], const char* format,
                                                  ...);

// Writes nothing below level 4, without a folder, or when the path exceeds 255 characters.
void DumpBufferToFile(int32_t level, const char* name, const void* buffer, int64_t size);

// Dumps a continuous image as "<prefix>_<suffix>" at the pipeline's log level.
void dumpImage(const char* prefix, const char* suffix, const zvk::Mat& image);

}  // namespace zephyl

// A text file of a burst's camera values, for tuning and fault reports. It is written to
// /data/vendor/camera only while the property persist.vendor.quendra.zephyl.dumprawinfo holds the
// code that the library was built with (the CMake setting ZEPHYL_DUMP_CODE).
#pragma once

#include <string_view>

#include "api/instance.h"

namespace zephyl {

// Empty when the build has none, which switches the dump off.
std::string_view builtInDumpCode();

// kBadArgument without an instance or its burst record. A file that cannot be written is no error.
Status SaveRawInfo(const InstanceHandle* instance, const SrcFaceInfo* pFaceInfo, int32_t sceneMode,
                   std::string_view enablingCode = builtInDumpCode());

}  // namespace zephyl

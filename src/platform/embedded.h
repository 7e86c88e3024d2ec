// Files compiled into the library by zephyl_embed (cmake/Zephyl.cmake).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zephyl {

struct EmbeddedFile {
  std::string_view name;           // without folders
  std::span<const uint8_t> bytes;  // 128-byte aligned, and followed by a zero byte

  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// Null when there is no such file.
inline const EmbeddedFile* findEmbedded(EmbeddedFiles files, std::string_view name) {
  for (const EmbeddedFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace zephyl

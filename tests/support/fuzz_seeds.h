// Inputs for the fuzzers, taken from the tests as they run: with ZEPHYL_FUZZ_SEEDS set to a folder,
// every model that a test hands over intact is also kept there, under <folder>/<kind>/, named by
// its hash so that the same model is kept once. tools/fuzz_seeds.py picks the seed corpora from
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

namespace zephyl::test {

inline void saveFuzzSeed(const char* kind, std::span<const uint8_t> bytes) {
  const char* folder = std::getenv("ZEPHYL_FUZZ_SEEDS");
  if (folder == nullptr) return;
  uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ULL;
  const std::filesystem::path path = std::filesystem::path(folder) / kind;
  std::filesystem::create_directories(path);
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  std::ofstream(path / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zephyl::test

// Every input of the committed corpus plays to its end, under any build's sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/exports_fuzz.h"
#include "support/environment.h"

namespace zephyl::test {
namespace {

TEST(FuzzCorpus, EveryInputPlaysToItsEnd) {
  fuzz::setUp();
  const std::filesystem::path corpus = sourcePath("tests/fuzz/corpus");
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), {}};
    fuzz::playInput(input.data(), input.size());
    ++played;
  }
  EXPECT_GT(played, 0);
}

}  // namespace
}  // namespace zephyl::test

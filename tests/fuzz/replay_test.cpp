// Every input of the committed corpora plays to its end, under any build's sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/exports_fuzz.h"
#include "fuzz/net_fuzz.h"
#include "fuzz/reader_fuzz.h"
#include "support/environment.h"

namespace zephyl::test {
namespace {

// The count of inputs played.
template <class Play>
int replay(const char* folder, Play play) {
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sourcePath(folder))) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file), {}};
    play(input.data(), input.size());
    ++played;
  }
  return played;
}

TEST(FuzzCorpus, EveryInputPlaysToItsEnd) {
  fuzz::setUp();
  EXPECT_GT(replay("tests/fuzz/corpus", fuzz::playInput), 0);
}

TEST(FuzzCorpus, EveryStoredNetPlaysToItsEnd) {
  fuzz::setUpNets();
  EXPECT_GT(replay("tests/fuzz/net_corpus", fuzz::playNet), 0);
}

TEST(FuzzCorpus, EveryCpuCnnModelAndContainerPlaysToItsEnd) {
  fuzz::setUpReaders();
  EXPECT_GT(replay("tests/fuzz/cpucnn_corpus", fuzz::playCpuCnn), 0);
  EXPECT_GT(replay("tests/fuzz/container_corpus", fuzz::playContainer), 0);
}

}  // namespace
}  // namespace zephyl::test

// cpucnn_face_model WEIGHTS PROTO BLOB: the face network with the trained weights of WEIGHTS
// (little-endian float32 arrays, layer after layer), written as the engine's proto and blob.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cpucnn_model/model_builder.h"

int main(int argc, char** argv) {
  using namespace zephyl::cpucnn::model;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WEIGHTS PROTO BLOB\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  if (!file.good() && !file.eof()) return 1;
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  WeightSource weights(values);
  const Model model = faceNet(weights);
  if (bytes.size() % 4 != 0 || !weights.exhausted()) {
    std::fprintf(stderr, "%s: %zu bytes do not make the face network's weights\n", argv[1],
                 bytes.size());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(model.proto.data()),
             std::streamsize(model.proto.size() * 4));
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(model.blob.data()), std::streamsize(model.blob.size()));
  return 0;
}

// Writes the segmenters' engine models from their trained weights:
//
//   build_seg_models WEIGHTS OUTPUT_STEM SIDE (logits|probabilities|bytes)
//
// gives OUTPUT_STEM.image and OUTPUT_STEM.params, for OpenCL in half precision. "bytes" takes the
// image's bytes as they are and gives probabilities.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "netwriter/target.h"
#include "segmodels/seg_graph.h"

namespace {

// Binary mode keeps the bytes untranslated. An empty file gives an empty vector, which readWeights
// then rejects as cut short.
std::vector<std::byte> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw zephyl::nn::writer::Error(std::string("cannot read ") + path);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
  return {first, first + bytes.size()};
}

void writeFile(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps, since a stream that failed to open also fails the write.
  if (!out) throw zephyl::nn::writer::Error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zephyl;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s WEIGHTS OUTPUT_STEM SIDE logits|probabilities|bytes\n",
                 argv[0]);
    return 2;
  }
  try {
    const std::string kind = argv[4];
    // The word sets two flags: "logits" sets neither, "probabilities" sets only softmax, and
    // "bytes" sets both. A SIDE that is not a number makes std::stoi throw, which the handler
    // below reports.
    const segmodels::SegNetShape shape{
        .side = std::stoi(argv[3]), .inputBytes = kind == "bytes", .softmax = kind != "logits"};
    // The temporary byte vector lives until this full expression ends, and readWeights copies the
    // floats out of it.
    const nn::writer::Model model =
        write(segmodels::segmentationGraph(segmodels::readWeights(readFile(argv[1])), shape),
              {.device = nn::QenN_DeviceCode::kOpenCl, .dataType = nn::QenN_DataType::kFloat16});
    // Both parts are built before the first file is opened, so bad weights or a bad side leave
    // earlier outputs untouched.
    writeFile(std::string(argv[2]) + ".image", model.image);
    writeFile(std::string(argv[2]) + ".params", model.params);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}

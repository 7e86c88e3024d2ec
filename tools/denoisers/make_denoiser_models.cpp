// Writes a denoiser's built-in models from its weight file: the DSP container (an engine image for
// the processor, float) and the engine image and params for OpenCL in half precision.
//
//   make_denoiser_models rgb|raw WEIGHTS OUTPUT_STEM
//     OUTPUT_STEM.upna  OUTPUT_STEM_opencl.image  OUTPUT_STEM_opencl.params
#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "denoisers/denoiser_graph.h"
#include "dsp/model_container.h"

namespace {

using namespace zephyl;

// One check after the write covers a failed open too, since writing to a failed stream does
// nothing and leaves it failed.
void save(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// Gives a view, not a copy, so the block must outlive the span.
std::span<const uint8_t> bytesOf(const std::vector<std::byte>& block) {
  return {reinterpret_cast<const uint8_t*>(block.data()), block.size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s rgb|raw WEIGHTS OUTPUT_STEM\n", argv[0]);
    return 2;
  }
  try {
    const std::string kindName = argv[1];
    const auto kind = kindName == "rgb" ? denoisers::Kind::kRgb : denoisers::Kind::kRaw;
    const std::string stem = argv[3];
    const denoisers::WeightFile weights = denoisers::readWeightFile(argv[2]);
    // 512 is a multiple of both 8 and 4, so it suits either kind. Both models below are written
    // from this one graph.
    const nn::writer::Graph graph = denoisers::denoiserGraph(weights, kind, 512, 512);

    const nn::writer::Model cpu = nn::writer::write(graph, {});
    // The net adds its last layer to its input, so one channel count serves both ends.
    const auto channels = static_cast<uint32_t>(denoisers::channelsOf(kind));
    const ContainerContents contents{.image = bytesOf(cpu.image),
                                     .params = bytesOf(cpu.params),
                                     .tileHeight = 512,
                                     .tileWidth = 512,
                                     .inputChannels = channels,
                                     .outputChannels = channels};
    // cpu must still be alive here, because contents was filled from views of its buffers. The
    // container is saved before the OpenCL model is written, so a later failure leaves it on disk.
    save(stem + ".upna", writeContainer(contents, "zephyl " + kindName + " denoiser, cpu float32"));

    const nn::writer::Model gpu = nn::writer::write(
        graph, {.device = nn::QenN_DeviceCode::kOpenCl, .dataType = nn::QenN_DataType::kFloat16});
    save(stem + "_opencl.image", bytesOf(gpu.image));
    save(stem + "_opencl.params", bytesOf(gpu.params));
  } catch (const std::exception& error) {
    // Exit status 1 means that reading, building or saving failed; 2 is kept for a wrong argument
    // count.
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}

#include "fuzz/reader_fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cpucnn/super_net.h"
#include "dsp/htp_runtime.h"
#include "dsp/model_container.h"
#include "fuzz/cpucnn_input.h"
#include "fuzz/net_input.h"
#include "nn/kivo.h"
#include "platform/android_log.h"
#include "support/environment.h"

namespace zephyl::fuzz {
namespace {

// Images beyond these are not run: they would only make one input slow.
constexpr int64_t kLargestImage = int64_t{4} << 20;  // elements
constexpr int64_t kLargestTile = int64_t{16} << 20;  // bytes

int64_t elementsOf(const CpuCnnImage& image) {
  for (const int32_t extent : {image.c, image.h, image.w}) {
    if (extent < 1 || extent > kLargestImage) return -1;
  }
  // Each side is within the cap, so two of them fit 64 bits before the third is tried.
  const int64_t plane = int64_t{image.h} * image.w;
  if (plane > kLargestImage) return -1;
  const int64_t elements = plane * image.c;
  return elements <= kLargestImage ? elements : -1;
}

void name(char* field, const char* prefix, size_t index) {
  std::snprintf(field, cpucnn::kImgNameBytes, "%s%zu", prefix, index);
}

}  // namespace

void setUpReaders() {
  test::ensureTestRoot();
  if (std::getenv("ZEPHYL_FUZZ_LOG") == nullptr) {
    platform::setLogSink([](int, std::string_view, std::string_view) {});
  }
}

void playCpuCnn(const uint8_t* data, size_t size) {
  using namespace zephyl::cpucnn;
  CpuCnnInputHeader header;
  if (size < sizeof header) return;
  std::memcpy(&header, data, sizeof header);
  if (header.inputs > kMaxNetImages || header.outputs > kMaxNetImages) return;
  const size_t images = size_t{header.inputs} + header.outputs;
  const size_t protoStart = sizeof header + images * sizeof(CpuCnnImage);
  if (protoStart > size || header.protoFloats > (size - protoStart) / sizeof(float)) return;
  std::vector<CpuCnnImage> shapes(images);
  if (images != 0) std::memcpy(shapes.data(), data + sizeof header, images * sizeof(CpuCnnImage));
  std::vector<float> proto(header.protoFloats);
  if (!proto.empty()) std::memcpy(proto.data(), data + protoStart, proto.size() * sizeof(float));
  const size_t blobStart = protoStart + proto.size() * sizeof(float);
  const std::vector<uint8_t> blob(data + blobStart, data + size);

  DravikSuperNetInfo info{};
  info.iInpImgNum = header.inputs;
  info.iProtoLen = static_cast<int32_t>(proto.size());
  info.iParamLen = static_cast<int32_t>(blob.size());
  info.pfProto = proto.data();
  info.pvdParam = blob.data();
  for (size_t k = 0; k < header.inputs; ++k) {
    name(info.astInpImg[k].szImgName, "in", k);
    info.astInpImg[k].enPixelFormat = Dravik_PIXEL_R_G_B;
  }
  PST_DravikNET** nets = dvSuperNetCreate(1, &info);
  if (nets == nullptr) return;

  DravikNetInferInfo run{};
  run.iInpImgNum = header.inputs;
  run.iOutImgNum = header.outputs;
  std::vector<std::vector<float>> buffers(images);
  bool runnable = true;
  for (size_t k = 0; k < images; ++k) {
    const bool input = k < header.inputs;
    const int64_t elements = elementsOf(shapes[k]);
    if (elements < 0) {
      runnable = false;
      break;
    }
    buffers[k].resize(static_cast<size_t>(elements));
    for (size_t i = 0; i < buffers[k].size(); ++i) {
      buffers[k][i] = input ? static_cast<float>(i % 17) / 8.0F - 1.0F : 0.0F;
    }
    DravikImgDesc& desc = input ? run.astInpImg[k] : run.astOutImg[k - header.inputs];
    name(desc.szImgName, input ? "in" : "out", input ? k : k - header.inputs);
    desc.enDataType = kDataF32;
    desc.iImgChnl = shapes[k].c;
    desc.iImgHgt = shapes[k].h;
    desc.iImgWth = desc.iLinePitch = shapes[k].w;
    desc.iPlanePitch = shapes[k].h * shapes[k].w;
    desc.pvdData = buffers[k].data();
  }
  if (runnable) dvSuperNetForward(nets, 1, &run);
  dvSuperNetRelease(1, nets);
}

void playContainer(const uint8_t* data, size_t size) {
  ContainerContents contents;
  const bool readable = readContainer({data, size}, &contents);
  void* model = nullptr;
  const int loaded =
      CCB5B844294943439300B23462F609A1(&model, 0, data, static_cast<uint32_t>(size), 1);
  if (loaded != 0) {
    if (model != nullptr) std::abort();  // a failed load must leave no handle
    return;
  }
  if (!readable) std::abort();  // the runtime took what the reader refuses
  // Planar bindings take the net's own tensors, which only the engine knows; the tile form is
  // run once, where its buffers stay within the cap.
  constexpr uint32_t kLargestExtent = 1U << 16;
  for (const uint32_t extent :
       {contents.tileHeight, contents.tileWidth, contents.inputChannels, contents.outputChannels}) {
    if (extent > kLargestExtent) contents.planar = 1;  // not run
  }
  // The runtime gives the sub-net the workspace that its image asks for, as any caller does.
  if (contents.image.size() < nn::Kivo_Net_GetHeaderSize() ||
      nn::Kivo_Net_Query(contents.image.data(), nn::kQueryWorkspaceSize) > kLargestWorkspace) {
    contents.planar = 1;  // not run
  }
  const uint64_t pixels = uint64_t{contents.tileHeight} * contents.tileWidth;
  const uint64_t inputBytes = pixels * contents.inputChannels * 2;
  const uint64_t outputBytes = pixels * contents.outputChannels * 2;
  if (contents.planar == 0 && inputBytes <= kLargestTile && outputBytes <= kLargestTile) {
    std::vector<uint16_t> input(inputBytes / 2), output(outputBytes / 2);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint16_t>(i * 41 % 1024);
    uint16_t level = 300;
    const HtpTensorDesc inputs[] = {
        {contents.tileHeight, contents.tileWidth, contents.inputChannels, 2,
         static_cast<uint32_t>(inputBytes), input.data(), 0},
        {1, 1, 1, 2, 2, &level, 0}};
    const HtpTensorDesc outputs[] = {{contents.tileHeight, contents.tileWidth,
                                      contents.outputChannels, 2,
                                      static_cast<uint32_t>(outputBytes), output.data(), 0}};
    FE167F1E55804B3CA4E59B5B26975B99(model, inputs, contents.levelInputs != 0 ? 2 : 1, outputs, 1,
                                     0, 1);
  }
  if (AEECEF31B86E4DE2B85D675D1CA246CC(&model, 1) != 0 || model != nullptr) std::abort();
}

}  // namespace zephyl::fuzz

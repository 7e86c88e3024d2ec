/*
 * Finds each denoiser's three embedded files by a shared stem and hands out views of their bytes.
 */
#include "models/denoiser_models.h"

#include <string>

#include "platform/embedded.h"

namespace zephyl {

EmbeddedFiles denoiserModelFiles();

namespace {

std::span<const uint8_t> bytesOf(const std::string& name) {
  const EmbeddedFile* file = findEmbedded(denoiserModelFiles(), name);
  // An unknown name gives an empty span, so a missing file shows as size 0.
  return file == nullptr ? std::span<const uint8_t>() : file->bytes;
}

BuiltInDenoiser builtIn(const std::string& stem) {
  return {bytesOf(stem + ".upna"), bytesOf(stem + "_opencl.image"),
          bytesOf(stem + "_opencl.params")};
}

}  // namespace

BuiltInDenoiser builtInRgbDenoiser() { return builtIn("rgb_denoiser"); }
BuiltInDenoiser builtInRawDenoiser() { return builtIn("raw_denoiser"); }

}  // namespace zephyl

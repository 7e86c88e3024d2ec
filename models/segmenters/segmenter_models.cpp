/*
 * Each public function names one network by the stem of its embedded files and returns views of
 * the two parts.
 */
#include "models/segmenter_models.h"

#include <string>
#include <string_view>

#include "platform/embedded.h"

namespace zephyl {

EmbeddedFiles segmenterModelFiles();

namespace {

// A part that is not found becomes an empty span, so absence shows only in the sizes.
BuiltInNet find(std::string_view stem) {
  const auto bytes = [&](std::string_view suffix) {
    const EmbeddedFile* file =
        findEmbedded(segmenterModelFiles(), std::string(stem).append(suffix));
    return file != nullptr ? file->bytes : std::span<const uint8_t>{};
  };
  return {bytes(".image"), bytes(".params")};
}

}  // namespace

BuiltInNet builtInSkyNet() { return find("sky_384"); }
BuiltInNet builtInPortraitNet320() { return find("portrait_320"); }
BuiltInNet builtInPortraitNet288() { return find("portrait_288"); }

}  // namespace zephyl

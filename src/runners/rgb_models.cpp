/*
 * Turns a caller's model index into a model id, and the id into the traits that decide how the
 * denoiser loads its networks and codes samples. Init resolves the id, stores its geometry and
 * takes the noise levels from here; each later run builds its tables from that stored geometry.
 * Nothing here keeps state.
 */
#include "runners/rgb_models.h"

#include <algorithm>
#include <array>

namespace zephyl {
namespace {

// Position is the public index, so order matters: index 34 gives 3583. The two ids small enough to
// be indices, 25 and 32, sit at their own positions, so looking up an id again returns it
// unchanged.
constexpr std::array<int, 78> kModelIds = {
    3496,  3497,  3498,  33613, 3499,  34910, 34911, 34912, 34916, 34917, 34918, 34518, 34920,
    34520, 34521, 34522, 34921, 34922, 34923, 34924, 34928, 34931, 34932, 34933, 34934, 25,
    34533, 3581,  3591,  3592,  3601,  3582,  32,    3593,  3583,  3584,  3585,  3595,  3611,
    3612,  3597,  3598,  35991, 35992, 35993, 35910, 35911, 3586,  35912, 35913, 35916, 3587,
    3631,  33615, 34536, 3602,  3641,  35915, 3651,  3642,  35917, 3643,  3661,  35918, 35919,
    3644,  3645,  3534,  3671,  3672,  3681,  3691,  3662,  3663,  35923, 35924, 3701,  3652};

constexpr int kFourChannelIds[] = {3587, 34536, 35912, 35923};
constexpr int kReversedPlaneIds[] = {3701};
constexpr int kVarianceStabilisingIds[] = {34916, 34918, 34921, 34922, 34923, 34928, 34521};
constexpr int kSignedIds[] = {34518, 34522};
constexpr int kHalvedVarianceIds[] = {34921};
constexpr int kDspNoiseLevelIds[] = {34910};
constexpr int kEngineNoiseLevelIds[] = {34910, 34920, 34924};

template <size_t N>
constexpr bool listed(const int (&ids)[N], int id) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

}  // namespace

int rgbModelId(int index) {
  // An index outside the table, negative ones included, passes through as an id.
  return index >= 0 && index < static_cast<int>(kModelIds.size()) ? kModelIds[index] : index;
}

// An id in none of the lists gets three channels, gamma tables, divisor 1 and no noise inputs.
RgbModelGeometry rgbModelGeometry(int modelId) {
  RgbModelGeometry geometry;
  geometry.channels = listed(kFourChannelIds, modelId) ? 4 : 3;
  geometry.reversedPlanes = listed(kReversedPlaneIds, modelId);
  geometry.family = listed(kVarianceStabilisingIds, modelId) ? TableFamily::kVarianceStabilising
                    : listed(kSignedIds, modelId)            ? TableFamily::kSigned
                                                             : TableFamily::kGamma;
  // Read only for the variance-stabilising family.
  geometry.varianceDivisor = listed(kHalvedVarianceIds, modelId) ? 2 : 1;
  geometry.dspNoiseLevel = listed(kDspNoiseLevelIds, modelId);
  geometry.engineNoiseLevel = listed(kEngineNoiseLevelIds, modelId);
  return geometry;
}

float rgbEngineNoiseLevel(int percent) { return static_cast<float>(percent) / 100.0F; }

uint16_t rgbDspNoiseLevel(int percent) {
  const float level = rgbEngineNoiseLevel(percent) * 65535.0F;
  // Clamped before the cast, since converting an out-of-range float is undefined. The fraction is
  // cut: 50 gives 32767, and 150 gives 65535, while the engine level for 150 stays 1.5.
  return static_cast<uint16_t>(std::clamp(level, 0.0F, 65535.0F));
}

bool buildRgbTables(const RgbModelGeometry& geometry, int inBits, int outBits,
                    GammaTables* tables) {
  switch (geometry.family) {
    case TableFamily::kGamma:
      return tables->build(inBits, outBits, 1.0);
    case TableFamily::kVarianceStabilising:
      return tables->buildVarianceStabilising(inBits, outBits, geometry.varianceDivisor);
    case TableFamily::kSigned:
      // Falls to the false below; init turns this family away before any run.
      break;
  }
  return false;
}

}  // namespace zephyl

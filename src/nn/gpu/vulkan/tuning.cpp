/*
 * Finds the shader variant and local size that run a dispatch fastest and remembers the pick for
 * the life of the process. VulkanTuneDispatch first asks findChoice for a stored record; without
 * one it times every candidate local size for each listed name and appends the winner under that
 * name. Both ways go through timeCandidate, which builds a pipeline for a single timing, so an
 * untuned call creates up to names times candidates of them. The cache is one static object
 * without a lock, so calls must not overlap.
 */
#include "nn/gpu/vulkan/tuning.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "nn/gpu/vulkan/shader_table.h"

namespace zephyl::nn {
namespace {

// Better than any time a candidate can take; returned when none could be timed.
constexpr double kNoTime = 1e8;
// A choice found in the cache is timed this many times, and the shortest is reported.
constexpr int kRepeats = 3;
// Tuning runs on the command buffers of the first net's context.
constexpr uint32_t kTuningContext = 1;
// Words of a record after its key: the chosen local and global sizes and index.
constexpr size_t kChoiceWords = 7;

struct TuningCache {
  // Each value is a flat run of records, key first and then the choice. The transparent comparison
  // lets a string_view be looked up without making a string.
  std::map<std::string, std::vector<uint32_t>, std::less<>> records;  // by base name
  // Microseconds, summed over the times that VulkanTuneDispatch reported.
  double total = 0.0;
};

TuningCache& tuningCache() {
  static TuningCache cache;
  return cache;
}

// Rounding up keeps the last, partly filled group: 10 by 4 gives 3.
uint32_t divideUp(uint32_t value, uint32_t by) { return (value + by - 1) / by; }

struct Choice {
  VulkanSize local;
  VulkanSize global;
  uint32_t index = 0;
};

// The key of the call: the constants, then the base global size.
std::vector<uint32_t> keyOf(std::span<const uint32_t> constants, VulkanSize base) {
  std::vector<uint32_t> key(constants.begin(), constants.end());
  key.insert(key.end(), {base.x, base.y, base.z});
  return key;
}

// Names are tried in the caller's order, and the first with a matching record wins, whatever times
// were measured for the others.
bool findChoice(std::span<const std::string_view> names, const std::vector<uint32_t>& key,
                Choice& found) {
  const TuningCache& cache = tuningCache();
  // Two constants make a key of 5 words and a stride of 12, so the second record starts at word
  // 12. The walk stays aligned only while a name is used with one number of constants.
  const size_t stride = key.size() + kChoiceWords;
  for (uint32_t position = 0; position < names.size(); ++position) {
    const auto entry = cache.records.find(names[position]);
    if (entry == cache.records.end()) continue;
    const std::vector<uint32_t>& words = entry->second;
    for (size_t at = 0; at + stride <= words.size(); at += stride) {
      if (!std::equal(key.begin(), key.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) {
        continue;
      }
      const uint32_t* tail = words.data() + at + key.size();
      // Records sit under the chosen name, so the choice is that name wherever this call lists
      // it: the index stored came from the list of the call that tuned, which may be another.
      found = {{tail[0], tail[1], tail[2]}, {tail[3], tail[4], tail[5]}, position};
      return true;
    }
  }
  return false;
}

// Creates the variant with this local size, times it once and destroys it; negative when it
// cannot be made or run.
double timeCandidate(std::span<const uint32_t> constants, std::span<VulkanTensor* const> tensors,
                     std::span<const VulkanBinding> bindings,
                     std::span<const uint32_t> pushConstants, std::string_view name,
                     QenN_DataType type, VulkanSize local, VulkanSize global) {
  VulkanPipeline* pipeline = nullptr;
  // The same base name leads to different shaders by data type and by image or buffer mode.
  const std::string fullName = vulkanShaderName(name, type, VulkanIsImageMode() != 0);
  if (VulkanCreatePipeline(&pipeline, fullName, bindings, local, kTuningContext, constants,
                           global) != Result::kOk) {
    return -1.0;
  }
  const double microseconds = VulkanTimeDispatch(*pipeline, tensors, pushConstants);
  VulkanDestroyPipeline(pipeline);
  return microseconds;
}

}  // namespace

// Tags are found anywhere in the name, so a name that contains one by chance is divided too. They
// add up along an axis: w2 and w4 together take a width of 10 to 5 and then to 2.
VulkanSize vulkanVariantGlobal(std::string_view name, VulkanSize base) {
  VulkanSize size = base;
  const auto has = [name](std::string_view tag) { return name.find(tag) != name.npos; };
  if (has("w2")) size.x = divideUp(base.x, 2);
  if (has("h2")) size.y = divideUp(base.y, 2);
  if (has("c2")) size.z = divideUp(base.z, 2);
  if (has("w4")) size.x = divideUp(size.x, 4);
  if (has("h4")) size.y = divideUp(size.y, 4);
  if (has("c4")) size.z = divideUp(size.z, 4);
  if (has("w8")) size.x = divideUp(size.x, 8);
  return size;
}

std::vector<VulkanSize> vulkanTuneCandidates(const VulkanLimits& limits) {
  std::vector<VulkanSize> candidates;
  // The counters are 64-bit so that doubling gets past any 32-bit limit instead of wrapping to 0
  // and never ending. Limits of 4 x 2 x 1 with 4 invocations give five sizes; 4 x 2 x 1 itself,
  // with 8, is dropped.
  for (uint64_t x = 1; x <= limits.maxSize.x; x *= 2) {
    for (uint64_t y = 1; y <= limits.maxSize.y; y *= 2) {
      for (uint64_t z = 1; z <= limits.maxSize.z; z *= 2) {
        if (x * y * z <= limits.invocations) {
          candidates.push_back(
              {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z)});
        }
      }
    }
  }
  return candidates;
}

double VulkanTuneDispatch(std::span<const uint32_t> constants,
                          std::span<VulkanTensor* const> tensors,
                          std::span<const VulkanBinding> bindings,
                          std::span<const uint32_t> pushConstants,
                          std::span<const std::string_view> names, VulkanSize* localOut,
                          VulkanSize* globalInOut, uint32_t* indexOut, QenN_DataType type,
                          const VulkanLimits& limits) {
  // With no names the outputs stay as the caller set them, and nothing is printed or added to the
  // total.
  if (names.empty()) return kNoTime;
  // Copied first because the output overwrites it. A caller that repeats a call has to pass the
  // base size again, not the chosen one, or the key will not match.
  const VulkanSize base = *globalInOut;
  const std::vector<uint32_t> key = keyOf(constants, base);
  Choice choice;
  const bool found = findChoice(names, key, choice);
  std::printf("need_tune %d, group_count_xyz %d, %d, %d\n", found ? 0 : 1, static_cast<int>(base.x),
              static_cast<int>(base.y), static_cast<int>(base.z));

  double best = kNoTime;
  if (found) {
    for (int i = 0; i < kRepeats; ++i) {
      const double time = timeCandidate(constants, tensors, bindings, pushConstants,
                                        names[choice.index], type, choice.local, choice.global);
      // A negative time marks a failed run and must not win the minimum; if all the repeats fail,
      // kNoTime is returned.
      if (time >= 0.0) best = std::min(best, time);
    }
  } else {
    const std::vector<VulkanSize> candidates = vulkanTuneCandidates(limits);
    bool timed = false;
    for (uint32_t i = 0; i < names.size(); ++i) {
      const VulkanSize global = vulkanVariantGlobal(names[i], base);
      for (const VulkanSize local : candidates) {
        const double time = timeCandidate(constants, tensors, bindings, pushConstants, names[i],
                                          type, local, global);
        // Strictly less, so of two equal times the earlier name and the earlier candidate are
        // kept.
        if (time >= 0.0 && time < best) {
          best = time;
          choice = {local, global, i};
          timed = true;
        }
      }
    }
    // Nothing is remembered for a problem that no candidate could run.
    if (timed) {
      std::vector<uint32_t> record = key;
      record.insert(record.end(), {choice.local.x, choice.local.y, choice.local.z, choice.global.x,
                                   choice.global.y, choice.global.z, choice.index});
      // This is reached only when no listed name has the key, so appending cannot store it twice
      // under the same name.
      std::vector<uint32_t>& words = tuningCache().records[std::string(names[choice.index])];
      words.insert(words.end(), record.begin(), record.end());
    } else {
      // Hands the caller's own values back, so the assignments below change nothing.
      choice = {*localOut, base, *indexOut};
    }
  }
  *localOut = choice.local;
  *globalInOut = choice.global;
  *indexOut = choice.index;

  TuningCache& cache = tuningCache();
  cache.total += best;
  // The index may be the caller's own when nothing was timed, so it is checked before it is used
  // for printing.
  const std::string_view name = choice.index < names.size() ? names[choice.index] : names[0];
  std::printf(
      "%-32.32s: global work size : %4d, %4d, %4d; local work size : %3d, %3d, %3d, "
      "min_duration_us %8.2f, tune_total_time %8.2f\n",
      std::string(name).c_str(), static_cast<int>(choice.global.x),
      static_cast<int>(choice.global.y), static_cast<int>(choice.global.z),
      static_cast<int>(choice.local.x), static_cast<int>(choice.local.y),
      static_cast<int>(choice.local.z), best, cache.total);
  // The time belongs to the choice just written to the outputs, or is kNoTime when no run
  // succeeded.
  return best;
}

// Searches within the limits that vulkanLimits() reports; the overload above lets a caller narrow
// them.
double VulkanTuneDispatch(std::span<const uint32_t> constants,
                          std::span<VulkanTensor* const> tensors,
                          std::span<const VulkanBinding> bindings,
                          std::span<const uint32_t> pushConstants,
                          std::span<const std::string_view> names, VulkanSize* localOut,
                          VulkanSize* globalInOut, uint32_t* indexOut, QenN_DataType type) {
  return VulkanTuneDispatch(constants, tensors, bindings, pushConstants, names, localOut,
                            globalInOut, indexOut, type, vulkanLimits());
}

// Returns a copy, so later tuning does not change it. The lookup adds no entry for an unknown
// name.
std::vector<uint32_t> vulkanTuningRecords(std::string_view name) {
  const TuningCache& cache = tuningCache();
  const auto entry = cache.records.find(name);
  return entry != cache.records.end() ? entry->second : std::vector<uint32_t>{};
}

double vulkanTuningTotal() { return tuningCache().total; }

}  // namespace zephyl::nn

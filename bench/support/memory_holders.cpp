/*
 * Keeps books of the library's live large blocks and the call stacks that made them, and
 * attributes the peak resident memory of some work to those stacks. The observer fills the books
 * from whichever thread allocates, while a sampler thread reads them, so both take booksMutex.
 * Once the work has ended, the stacks of the last snapshot are turned into function names,
 * shortened to labels and summed by label. Naming waits until then because it starts a process for
 * each binary file involved.
 */
#include "support/memory_holders.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/large_blocks.h"

namespace zephyl::bench {
namespace {

using platform::BlockKind;
using Stack = std::vector<void*>;

struct Live {
  BlockKind kind;
  size_t size;
  int stack;
};

// Callers further out than this are cut off, so chains that differ only beyond it count as one
// stack.
constexpr int kFrames = 28;
// Frames of the allocators themselves, which say nothing of who wanted the block.
constexpr std::array<const char*, 16> kAllocatorFrames = {
    "reportBlock",   "allocateBlock",    "allocateZeroed", "MMemAlloc",
    "RegionManager", "allocateFromHeap", "ManagedArray",   "HeapArray",
    "copyBlock",     "observeBlock",     "operator new",   "cv::Mat::create",
    "cv::Mat::Mat",  "Allocator",        "std::",          "allocate"};

std::mutex booksMutex;
std::unordered_map<const void*, Live> live;
// Indexed by the ids in stackIds and only ever appended to, so an id noted in a snapshot stays
// valid after the lock is released.
std::vector<Stack> stacks;
std::map<Stack, int> stackIds;

void observeBlock(BlockKind kind, const void* block, size_t size, bool allocated) {
  if (!allocated) {
    // A block made before watching began has no entry, and erasing it does nothing. The entry must
    // go, as the address may be handed out again with another size and stack.
    const std::lock_guard lock(booksMutex);
    live.erase(block);
    return;
  }
  Stack frames(kFrames);
  // The stack is walked before the lock is taken, so threads that allocate at once do not wait for
  // each other's walk. The resize drops the slots that backtrace left unfilled.
  frames.resize(std::max(0, backtrace(frames.data(), kFrames)));
  const std::lock_guard lock(booksMutex);
  // A chain seen before keeps its id, and emplace then ignores the proposed one.
  const auto [found, added] = stackIds.emplace(frames, static_cast<int>(stacks.size()));
  if (added) stacks.push_back(frames);
  live[block] = {kind, size, found->second};
}

// Resident bytes of [begin, begin + size), by whole pages.
size_t residentBytes(const void* begin, size_t size) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds outwards to whole pages, as mincore wants an aligned start. With pages of 4096, 5000
  // bytes at address 5000 span 4096 to 12288, so two pages are asked about. Neighbouring blocks
  // that share a page both count it.
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size + page - 1) & ~(page - 1);
  std::vector<unsigned char> pages((end - first) / page);
  if (pages.empty() ||
      mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0)  // NOLINT
    return 0;
  return std::ranges::count_if(pages, [](unsigned char p) { return (p & 1) != 0; }) * page;
}

// Every live block's resident bytes by its stack; a region's own entry counts only the pages that
// none of its blocks claims, and a heap block only those outside the regions it holds.
std::map<int, std::pair<int, size_t>> residentByStack() {
  std::map<int, std::pair<int, size_t>> held;
  std::vector<std::pair<const uint8_t*, size_t>> regions;
  for (const auto& [block, entry] : live) {
    if (entry.kind == BlockKind::kRegion) {
      regions.emplace_back(static_cast<const uint8_t*>(block), entry.size);
    }
  }
  std::map<const uint8_t*, size_t> claimed;  // by the region that holds them
  const auto regionOf = [&](const void* at) -> const uint8_t* {
    for (const auto& [begin, size] : regions) {
      if (at >= begin && at < begin + size) return begin;
    }
    return nullptr;
  };
  // Region blocks are measured in this first pass and the rest put off, because a region's
  // remainder is known only when all its blocks have added to `claimed`.
  std::vector<std::pair<const void*, const Live*>> outer;
  for (const auto& [block, entry] : live) {
    if (entry.kind != BlockKind::kRegionBlock) {
      outer.emplace_back(block, &entry);
      continue;
    }
    const size_t bytes = residentBytes(block, entry.size);
    held[entry.stack].first += 1;
    held[entry.stack].second += bytes;
    if (const uint8_t* region = regionOf(block)) claimed[region] += bytes;
  }
  for (const auto& [block, entry] : outer) {
    size_t bytes = residentBytes(block, entry->size);
    const auto* begin = static_cast<const uint8_t*>(block);
    for (const auto& [region, size] : regions) {
      const bool inside = region >= begin && region < begin + entry->size;
      if (inside && entry->kind == BlockKind::kHeap) {
        // The region has its own entry in the books, so its pages would otherwise count twice. The
        // min keeps the unsigned difference from wrapping below zero, since rounding to pages can
        // make the parts exceed the whole.
        bytes -= std::min(bytes, residentBytes(region, size));
      }
    }
    if (entry->kind == BlockKind::kRegion) bytes -= std::min(bytes, claimed[begin]);
    held[entry->stack].first += 1;
    held[entry->stack].second += bytes;
  }
  return held;
}

// The second number of statm is the resident size in pages. A failed read gives 0, which never
// passes the sampler's threshold, so that sample is simply ignored.
size_t residentNow() {
  std::array<char, 128> text{};
  const int file = open("/proc/self/statm", O_RDONLY);
  if (file < 0) return 0;
  const ssize_t length = read(file, text.data(), text.size() - 1);
  close(file);
  if (length <= 0) return 0;
  unsigned long long pages = 0, resident = 0;  // NOLINT(google-runtime-int)
  if (std::sscanf(text.data(), "%llu %llu", &pages, &resident) != 2) return 0;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The function of each address, by addr2line on the file that holds it.
std::map<void*, std::string> functionsOf(const std::vector<void*>& addresses) {
  std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> byFile;
  for (void* address : addresses) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) continue;
    // backtrace gives return addresses, which point just past the call. One byte less falls inside
    // the call itself, even where the call is the last instruction of its function.
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
    byFile[info.dli_fname].emplace_back(address, offset);
  }
  std::map<void*, std::string> names;
  for (const auto& [file, list] : byFile) {
    std::string command = "addr2line -C -f -e '" + file + "'";
    for (const auto& [address, offset] : list) {
      std::array<char, 32> hex{};
      std::snprintf(hex.data(), hex.size(), " 0x%llx",
                    static_cast<unsigned long long>(offset));  // NOLINT(google-runtime-int)
      command += hex.data();
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) continue;
    std::array<char, 4096> line{};
    // With -f, addr2line answers each address with two lines, the function and then the file and
    // line, in the order asked. Answers are matched by position alone, so both must be read each
    // time.
    for (const auto& [address, offset] : list) {
      if (std::fgets(line.data(), line.size(), pipe) == nullptr) break;
      std::string name = line.data();
      name.erase(name.find_last_not_of('\n') + 1);
      names[address] = name;
      if (std::fgets(line.data(), line.size(), pipe) == nullptr) break;  // the file and line
    }
    pclose(pipe);
  }
  return names;
}

// A function's name without its arguments, and, for a lambda, the function that holds it.
std::string shortName(std::string name) {
  // This has to come first, or the cut at the first '(' would fall inside the namespace's name.
  // "zephyl::(anonymous namespace)::f(int)" becomes "zephyl::f(int)" and ends as "f"; a lambda
  // inside it ends as "f{lambda}".
  for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) {
    name.erase(at, 23);
  }
  std::string shown = name.substr(0, name.find('('));
  if (const size_t lambda = name.find("{lambda"); lambda != std::string::npos) {
    shown = name.substr(0, std::min(name.find('('), lambda)) + "{lambda}";
  }
  if (shown.starts_with("zephyl::")) shown.erase(0, 8);
  return shown;
}

std::string madeBy(const Stack& stack, const std::map<void*, std::string>& names) {
  std::string label;
  int shown = 0;
  for (void* frame : stack) {
    const auto found = names.find(frame);
    const std::string name = found == names.end() ? "?" : found->second;
    const bool allocator = std::ranges::any_of(
        kAllocatorFrames, [&](const char* part) { return name.find(part) != std::string::npos; });
    // The innermost frame comes first. Allocator frames are skipped only until a caller has been
    // shown; after that such a name is kept as part of the chain. Frames without a name are passed
    // over, and three names at most make a label like "a < b < c".
    if (allocator && shown == 0) continue;
    if (name.empty() || name == "??" || name == "?") continue;
    label += (shown == 0 ? "" : " < ") + shortName(name);
    if (++shown == 3) break;
  }
  return label.empty() ? "(unknown)" : label;
}

}  // namespace

void watchBlocks() { platform::observeBlocks(observeBlock); }

void stopWatchingBlocks() { platform::observeBlocks(nullptr); }

PeakHolders holdersAtPeak(const Work& work) {
  std::atomic<bool> done{false};
  size_t highest = 0;
  std::map<int, std::pair<int, size_t>> atHighest;
  std::thread sampler([&] {
    constexpr size_t kStep = size_t{2} << 20;  // a new snapshot once the peak has grown this much
    while (!done.load()) {
      const size_t now = residentNow();
      // `highest` moves only with a snapshot, so the two always belong together. Growth of up to 2
      // MiB after the last snapshot goes unreported, as does a peak that falls between two
      // samples.
      if (now > highest + kStep) {
        const std::lock_guard lock(booksMutex);
        atHighest = residentByStack();
        highest = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  // After the join no other thread touches `highest` and `atHighest`, so they are read without a
  // lock. The books still need one, as other threads may go on allocating.
  sampler.join();

  PeakHolders result;
  result.residentMegabytes = static_cast<double>(highest) / 1e6;
  std::vector<void*> addresses;
  {
    const std::lock_guard lock(booksMutex);
    for (const auto& [stack, held] : atHighest) {
      addresses.insert(addresses.end(), stacks[stack].begin(), stacks[stack].end());
    }
  }
  const std::map<void*, std::string> names = functionsOf(addresses);
  std::map<std::string, Holder> byLabel;
  for (const auto& [stack, held] : atHighest) {
    std::string label;
    {
      const std::lock_guard lock(booksMutex);
      label = madeBy(stacks[stack], names);
    }
    // Different stacks can share a label, for instance two calls from the same function, and are
    // summed here.
    Holder& holder = byLabel[label];
    holder.madeBy = label;
    holder.blocks += held.first;
    holder.megabytes += static_cast<double>(held.second) / 1e6;
  }
  for (auto& [label, holder] : byLabel) result.holders.push_back(holder);
  std::ranges::sort(result.holders,
                    [](const Holder& a, const Holder& b) { return a.megabytes > b.megabytes; });
  return result;
}

}  // namespace zephyl::bench

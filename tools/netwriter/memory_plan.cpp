/*
 * Assigns memory requests to shared blocks with a greedy pass. planMemory sorts the requests by
 * size, uses canJoin to find blocks whose tenants are never alive at the same time as the request,
 * and widens the chosen block with united. The result gives the blocks' shapes and, for each
 * request, its block.
 */
#include "netwriter/memory_plan.h"

#include <algorithm>
#include <numeric>

namespace zephyl::nn::writer {
namespace {

BlockShape united(BlockShape block, const BlockShape& other) {
  for (size_t i = 0; i < block.extents.size(); ++i) {
    block.extents[i] = std::max(block.extents[i], other.extents[i]);
  }
  return block;
}

// The comparisons are strict, so a tensor last read at step 5 and one first written at step 5 stay
// apart: a layer needs its input and output together.
bool canJoin(const MemoryRequest& request, const std::vector<MemoryRequest>& tenants) {
  return std::all_of(tenants.begin(), tenants.end(), [&](const MemoryRequest& tenant) {
    return tenant.shape.dataType == request.shape.dataType &&
           tenant.shape.layout == request.shape.layout &&
           (tenant.last < request.first || request.last < tenant.first);
  });
}

}  // namespace

// Largest first, each into the block that it enlarges least. A request opens a block of its own
// when joining would cost more than that, as a flat shape would in a tall block.
MemoryPlan planMemory(std::span<const MemoryRequest> requests, bool share) {
  std::vector<size_t> order(requests.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return requests[a].shape.elements() > requests[b].shape.elements();
  });

  MemoryPlan plan{{}, std::vector<int>(requests.size())};
  std::vector<std::vector<MemoryRequest>> tenants;
  for (const size_t index : order) {
    const MemoryRequest& request = requests[index];
    size_t best = plan.blocks.size();
    // Sizes 100 (steps 0 to 1), 80 (1 to 2) and 60 (2 to 3): the second overlaps the first and
    // opens a block, the third joins the first at no growth, giving 180 instead of 240. With
    // sharing off, each request gets its own block.
    int64_t leastGrowth = request.shape.elements();
    for (size_t block = 0; share && block < plan.blocks.size(); ++block) {
      const BlockShape& shape = plan.blocks[block];
      const int64_t growth = united(shape, request.shape).elements() - shape.elements();
      if (growth < leastGrowth && canJoin(request, tenants[block])) {
        best = block;
        leastGrowth = growth;
      }
    }
    if (best == plan.blocks.size()) {
      plan.blocks.push_back(request.shape);
      tenants.emplace_back();
    }
    plan.blocks[best] = united(plan.blocks[best], request.shape);
    tenants[best].push_back(request);
    // Stored by the request's original index, not its sorted place, so callers can read results in
    // the order they asked.
    plan.blockOf[index] = static_cast<int>(best);
  }
  return plan;
}

}  // namespace zephyl::nn::writer

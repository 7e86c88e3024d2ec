// The session runtime's types as this library declares them: the model description that opens a
// session, the buffers of a run and the positions of the session's operations. The runtime's own
// SDK defines them; these are what we pass, and a runtime library is taken to agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::nn {

struct SnapModelDescription {
  uint32_t compute[2];  // the pair chosen by the blob's level
  const char* affinity;
  const char* const* inputNames;
  uint32_t inputCount;
  uint32_t outputCount;
  const char* const* outputNames;
  const void* model;
  uint32_t modelLength;
  uint32_t executionMode;  // 3 when not set
  const char* name;        // the blob's session name
};
static_assert(sizeof(SnapModelDescription) == 64 && offsetof(SnapModelDescription, name) == 56);

// An input: batch, height, width and channels, and the data the runtime reads.
struct SnapInputBuffer {
  uint32_t shape[4];
  void* data;
};
static_assert(sizeof(SnapInputBuffer) == 24);

struct SnapInputList {
  const SnapInputBuffer* buffers;
  uint32_t count;
};

// An output as the session hands it back: its dims and its data, which the session owns until
// its next run or its close.
struct SnapOutputBuffer {
  uint32_t dimCount;  // at most 8
  int32_t dims[8];
  const void* data;
};
static_assert(sizeof(SnapOutputBuffer) == 48 && offsetof(SnapOutputBuffer, data) == 40);

struct SnapOutputList {
  const SnapOutputBuffer* buffers;
  uint32_t count;
};

// Positions of the session's operations in its table; each takes the session first.
enum SnapSessionSlot : int {
  kSnapClose = 4,    // ()
  kSnapOpen = 9,     // (const SnapModelDescription*) -> 0 on success
  kSnapExecute = 10  // (const SnapInputList*, SnapOutputList* out) -> 0 on success
};

}  // namespace zephyl::nn

// The table of layer types: for each, how its proto record is laid out, what it reserves in the
// parameter buffer, what it loads from the blob, how the pond places its output, the shape rule,
// its forward function and its messages. The engine core knows layers only through this table.
#pragma once

#include <cstdint>

#include "cpucnn/net.h"

namespace zephyl::cpucnn {

// Reads the blob with bounds: a block that would run past its end fails.
struct BlobReader {
  const uint8_t* pos;
  const uint8_t* end;

  bool word(uint32_t& value);
  bool count(int32_t& value);  // a non-negative 32-bit count
};

// Writes the parameter buffer with bounds: a layer that would overrun the reserve fails.
struct ParamWriter {
  float* pos;
  float* end;

  // Copies `count` floats from the blob into the buffer and describes them.
  bool take(BlobReader& blob, int32_t count, DravikVect& vect);
  bool takeFrom(const float* values, int32_t count, DravikVect& vect);
};

enum class Inputs : uint8_t { kNone, kOne, kTwo, kCounted };
enum class Outputs : uint8_t { kOne, kCounted };
enum class OutPlaceRule : uint8_t { kComputed, kZero, kOne };
// kBatchNorm: in place or a new slot by iOutPlace, in place on the run only under framework 170.
// kByFramework: under 187 either, under 170 in place only, any other framework refused.
enum class Placement : uint8_t { kNewSlot, kInPlace, kBatchNorm, kByFramework };

struct LayerType {
  LayerCode code;
  const char* name;
  int8_t leadFields;     // before the tensor entries
  int8_t trailFields;    // after them
  uint32_t floatFields;  // bit i: word i is a float taken bit for bit
  Inputs inputs;
  Outputs outputs;
  OutPlaceRule outPlace;
  Placement placement;
  // Bytes the layer reserves in the parameter buffer (the input layer adds its caller's data).
  int64_t (*reserve)(const DravikLayer&);
  // Checks the layer against the model once its records are read; 0 or an error code.
  uint32_t (*check)(const DravikLayer&);
  // Loads the layer's blob block; 0 or an error code. Null: the layer has none.
  uint32_t (*load)(DravikLayer&, BlobReader&, ParamWriter&);
  // The output-shape rule of the pond; it may ask for a temporary. Null: no rule.
  uint32_t (*shape)(DravikLayer&);
  uint32_t (*forward)(DravikLayer&);
  const char* readerMessage;
  const char* loaderMessage;
  const char* planMessage;
  const char* preExecMessage;
  const char* placementMessage;      // on a run
  const char* pondPlacementMessage;  // at planning; null: the type logs none
};

// The type of a record tag; null for a value that is no layer's tag.
const LayerType* layerTypeOfTag(uint32_t tag);
const LayerType& layerType(LayerCode code);

}  // namespace zephyl::cpucnn

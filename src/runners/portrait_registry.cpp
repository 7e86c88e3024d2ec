/*
 * Builds a process-wide table that maps a model id to a function describing that model's net.
 * QsegRegistry_Fill must run before a lookup can find anything, since until then the slots hold
 * null. A lookup answers null for an unregistered id, QsegEntry_NoModel for a registered id
 * without a net, or an entry that fills the caller's description. The three real entries pass
 * their side, net and byte handling to one helper.
 */
#include "runners/portrait_registry.h"

#include <atomic>
#include <cstddef>

#include "models/segmenter_models.h"

namespace zephyl {
namespace {

// The registered ids that have no model, as inclusive ranges.
struct IdRange {
  int first, last;
};
constexpr IdRange kWithoutModel[] = {
    {3, 3},       {5, 5},       {9, 9},       {12, 12},     {21, 22},     {28, 28},
    {31, 31},     {35, 35},     {38, 39},     {41, 51},     {53, 96},     {98, 112},
    {850, 857},   {951, 951},   {955, 959},   {1002, 1003}, {1007, 1007}, {1013, 1013},
    {1019, 1019}, {1029, 1033}, {1035, 1056}, {2001, 2001}, {2003, 2014}, {3000, 3000},
    {5000, 5011}, {5013, 5049}, {5051, 5069}, {5071, 5083}, {5085, 5087}, {5089, 5089},
    {5091, 5094}, {5500, 5504}, {6500, 6502}, {7000, 7001}, {7993, 8012}, {8100, 8107},
    {8200, 8205}, {8300, 8304}, {9000, 9000},
};

// Atomic slots let one thread look up an id while another fills the table. There is one slot more
// than the highest id, because 9999 is itself a valid index.
std::array<std::atomic<QsegEntry>, kQsegMaxModelId + 1> gRegistry{};

EngineModel engineModel(const BuiltInNet& net) { return {net.image, net.params}; }

// The one-net, two-class models: `side` square in and out.
bool fillTwoClass(QsegNetDesc* desc, uint32_t side, const EngineModel& model, bool bytesIn) {
  desc->taskType = 0;
  desc->netCount = 1;
  desc->inputHeight = desc->inputWidth = side;
  desc->outputHeight = desc->outputWidth = side;
  desc->outputChannels = 2;
  // The tensor lists are appended to, so `desc` must arrive freshly constructed; a second fill
  // would leave two inputs beside an inputCount of 1.
  QsegNetEntry& net = desc->nets[0];
  net.model = model;
  net.inputCount = 1;
  net.outputCount = 1;
  net.inputs.push_back({.height = side,
                        .width = side,
                        .channels = 3,
                        .mean = {0.0F, 0.0F, 0.0F},
                        .scale = {255.0F, 255.0F, 255.0F},
                        .passThrough = bytesIn});
  net.outputs.push_back({.height = side, .width = side, .channels = 2, .normalised = bytesIn});
  return true;
}

}  // namespace

bool QsegEntry_23(QsegNetDesc* desc) {
  return fillTwoClass(desc, 320, engineModel(builtInPortraitNet320()), false);
}

bool QsegEntry_5070(QsegNetDesc* desc) {
  return fillTwoClass(desc, 320, engineModel(builtInPortraitNet320()), false);
}

bool QsegEntry_97(QsegNetDesc* desc) {
  return fillTwoClass(desc, 288, engineModel(builtInPortraitNet288()), true);
}

bool QsegEntry_NoModel(QsegNetDesc*) { return false; }

// No range holds 23, 97 or 5070, so a slot only goes from null to its final entry, and a repeated
// fill stores the same pointers again.
void QsegRegistry_Fill() {
  for (const IdRange& range : kWithoutModel) {
    for (int id = range.first; id <= range.last; ++id) gRegistry[id] = &QsegEntry_NoModel;
  }
  gRegistry[23] = &QsegEntry_23;
  gRegistry[97] = &QsegEntry_97;
  gRegistry[5070] = &QsegEntry_5070;
}

QsegEntry QsegRegistry_Lookup(int32_t modelId) {
  if (modelId < 0 || modelId > kQsegMaxModelId) return nullptr;
  return gRegistry[modelId].load();
}

}  // namespace zephyl

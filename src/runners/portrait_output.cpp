/*
 * Runs the engine's first net on a prepared input and converts the float planes it yields into
 * 8-bit masks. The task type picks how extra input planes are passed and what follows the run; for
 * tasks 1 and 4 the model id picks the rule, if any, that writes a mask into buffer A, where the
 * next run reads it as an input. The QsegOut functions come after a successful run and read the
 * same float buffer, which the softmax ones overwrite. The `normalised` flag of the net's outputs
 * decides whether a softmax or sigmoid is still applied.
 */
#include "runners/portrait_output.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "imgcore/numeric.h"
#include "runners/portrait_instances.h"

namespace zephyl {
namespace {

// Entry c names the channel that becomes plane c of QsegOut_PerOutputPlanes: with seven channels
// the mask starts with channel 4, and channel 0 comes fourth.
constexpr std::array<uint32_t, 7> kChannelOrder = {4, 5, 6, 0, 1, 2, 3};

bool isOneOf(int32_t value, std::initializer_list<int32_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

QsegFeedback feedbackOfTask1(int32_t id) {
  if (isOneOf(id, {3, 1003})) return QsegFeedback::kHalf;
  if (id == 44) return QsegFeedback::kStretch1;
  if (isOneOf(id, {5057, 8000, 8001, 8002, 8011, 8012, 8102, 8201, 8304}))
    return QsegFeedback::kStretch0;
  if (isOneOf(id, {8007, 8008})) return QsegFeedback::kSigmoid;
  return QsegFeedback::kArgmax;
}

QsegFeedback feedbackOfTask4(int32_t id) {
  if (id == 957) return QsegFeedback::kHalf;
  if (id == 2006) return QsegFeedback::kStretch0;
  return QsegFeedback::kNone;
}

size_t planeSize(const QsegEngine& engine) {
  return size_t{engine.outputWidth} * engine.outputHeight;
}

size_t inputPixels(const QsegEngine& engine) {
  return size_t{engine.inputWidth} * engine.inputHeight;
}

// Interleaves the prepared input's three bytes with one or two extra planes.
std::vector<uint8_t> withPlanes(const uint8_t* input, size_t pixels, int inputBytes,
                                std::initializer_list<const uint8_t*> planes) {
  // One pixel takes its input bytes and then one byte of each plane in list order: with 3 bytes
  // and two planes the stride is 5 and the planes sit at offsets 3 and 4.
  const size_t stride = static_cast<size_t>(inputBytes) + planes.size();
  std::vector<uint8_t> joined(pixels * stride);
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(&joined[p * stride], input + p * inputBytes, static_cast<size_t>(inputBytes));
    size_t k = static_cast<size_t>(inputBytes);
    for (const uint8_t* plane : planes) joined[p * stride + k++] = plane[p];
  }
  return joined;
}

Status runWithFeedback(QsegEngine& engine, QsegNetBase& net, const uint8_t* input, float* buffer,
                       std::initializer_list<const uint8_t*> planes, QsegFeedback feedback) {
  for (const uint8_t* plane : planes) {
    if (plane == nullptr) return kBadArgument;
  }
  Status result;
  // A net with one input takes pixels and planes interleaved; otherwise they go in as separate
  // inputs, the image first.
  if (net.inputCount() == 1) {
    const std::vector<uint8_t> joined = withPlanes(input, inputPixels(engine), 3, planes);
    const uint8_t* inputs[] = {joined.data()};
    result = net.Run(inputs, &buffer, 0, nullptr);
  } else {
    std::vector<const uint8_t*> inputs = {input};
    inputs.insert(inputs.end(), planes.begin(), planes.end());
    result = net.Run(inputs.data(), &buffer, 0, nullptr);
  }
  // A failed run leaves the fed-back mask of the previous one.
  if (result == kOk && feedback != QsegFeedback::kNone && engine.bufferA) {
    // The second plane starts at the full plane size, but no more bytes are written than buffer A
    // holds. The stretch rules also overwrite the first plane of `buffer`, so a later conversion
    // reads their quotients there.
    QsegFeedback_Write(feedback, engine, buffer, planeSize(engine), engine.bufferA.data(),
                       std::min(planeSize(engine), engine.bufferA.size()));
  }
  return result;
}

Status runInstances(QsegEngine& engine, QsegNetBase& net, const uint8_t* input, float* buffer) {
  if (!engine.instanceScores || !engine.instanceMasks || net.outputs().size() < 2)
    return kBadArgument;
  const uint8_t* inputs[] = {input, nullptr};
  float* outputs[] = {engine.instanceScores.data(), engine.instanceMasks.data()};
  const Status result = net.Run(inputs, outputs, 0, nullptr);
  // Reset before the result is checked, so a failed run does not keep the count of the one before.
  engine.detections = 0;
  if (result != kOk) return result;  // the outputs hold nothing to decode
  const QsegTensorDesc& scores = net.outputs()[0];
  const QsegTensorDesc& masks = net.outputs()[1];
  const QsegInstances found = QsegDecodeInstances(
      engine.instanceMasks.data(), engine.instanceScores.data(), static_cast<int>(masks.height),
      static_cast<int>(masks.width), static_cast<int>(scores.height),
      static_cast<int>(scores.channels), 500, 10, 0, 0.55F, 0.8F, 0.7F, 0.5F);
  const size_t plane = size_t{masks.height} * masks.width;
  // No more planes than the caller's buffer holds.
  const size_t room = planeSize(engine) * engine.outputChannels / std::max<size_t>(plane, 1);
  // With 256 x 256 x 3 output floats and mask planes of 128 x 128, the room is 12 planes. The
  // instances come best first, so a cut drops the weakest.
  const size_t copied = std::min(found.cells.size(), room);
  for (size_t k = 0; k < copied; ++k) {
    std::memcpy(buffer + k * plane, engine.instanceMasks.data() + found.cells[k] * plane,
                plane * sizeof(float));
  }
  engine.detections = static_cast<int32_t>(copied);
  return kOk;
}

}  // namespace

uint8_t qsegProbabilityByte(float p) { return saturateCast<uint8_t>(p * 255.0F); }

uint8_t qsegSigmoidByte(float x) {
  // An x of 0 gives 127.5 and so 127. For a strongly negative x such as -100 the exponential
  // becomes infinite in single precision, and the quotient is then 0.
  const float denominator = std::exp(-x) + 1.0F;
  return saturateCast<uint8_t>(255.0 * (1.0 / static_cast<double>(denominator)));
}

void QsegFeedback_Write(QsegFeedback rule, const QsegEngine& engine, float* planes,
                        size_t planeSize, uint8_t* out, size_t count) {
  float* x0 = planes;
  const float* x1 = planes + planeSize;
  switch (rule) {
    case QsegFeedback::kNone:
      return;
    case QsegFeedback::kArgmax:
    case QsegFeedback::kHalf: {
      const uint8_t on = rule == QsegFeedback::kArgmax ? 255 : 127;
      // A tie counts for the second channel, so equal scores give `on`; a NaN difference fails the
      // comparison and gives 0.
      for (size_t p = 0; p < count; ++p) out[p] = x0[p] - x1[p] <= 0.0F ? on : 0;
      return;
    }
    case QsegFeedback::kStretch0:
    case QsegFeedback::kStretch1: {
      const bool first = rule == QsegFeedback::kStretch0;
      float high = 0.0F;
      float low = -1.0F;
      for (size_t p = 0; p < count; ++p) {
        const float own = std::exp(first ? x0[p] : x1[p]);
        const float other = std::exp(first ? x1[p] : x0[p]);
        // The softmax share of the chosen channel. It replaces the first plane even when the
        // second channel is the chosen one, so both values are read before the write.
        const float q = own / (own + other);
        x0[p] = q;
        high = std::max(high, q);
        low = p == 0 ? q : std::min(low, q);
      }
      // Spreads the shares over the byte range: if they run from 0.2 to 0.6, a share of 0.3 gives
      // 0.1 * 255 / 0.4 = 63.75, stored as 63.
      const float range = high - low;
      for (size_t p = 0; p < count; ++p) {
        // A map without contrast has nothing to stretch.
        out[p] = range > 0.0F ? saturateCast<uint8_t>((x0[p] - low) * 255.0F / range) : 0;
      }
      return;
    }
    case QsegFeedback::kSigmoid: {
      const QsegNetBase* net = engine.net(0);
      const bool normalised =
          net != nullptr && !net->outputs().empty() && net->outputs()[0].normalised;
      for (size_t p = 0; p < count; ++p) {
        out[p] = normalised ? qsegProbabilityByte(x0[p]) : qsegSigmoidByte(x0[p]);
      }
      return;
    }
  }
}

Status QsegRun_SinglePass(QsegEngine& engine, const uint8_t* input, float* buffer) {
  if (input == nullptr || buffer == nullptr) return kBadArgument;
  const uint32_t task = engine.taskType;
  // Leaves tasks 0, 1, 3, 4, 5, 7, 8 and 16, which have their own cases below, so the default is
  // not reached.
  if (task > 16 || task == 2 || task == 6 || (task >= 9 && task <= 15)) return kBadArgument;
  QsegNetBase* net = engine.net(0);
  if (net == nullptr) return kBadArgument;
  switch (task) {
    case 0:
    case 8: {
      const uint8_t* inputs[] = {input};
      return net->Run(inputs, &buffer, 0, nullptr);
    }
    case 16: {
      // The outputs lie end to end, each starting where the count() floats of the one before stop,
      // so `buffer` must hold their sum. QsegOut_PerOutputPlanes walks the same layout.
      std::vector<float*> outputs;
      float* next = buffer;
      for (const QsegTensorDesc& desc : net->outputs()) {
        outputs.push_back(next);
        next += desc.count();
      }
      const uint8_t* inputs[] = {input};
      return net->Run(inputs, outputs.data(), 0, nullptr);
    }
    case 5: {
      if (!engine.bufferB || !engine.grayBuffer) return kBadArgument;
      const uint8_t* inputs[] = {input, engine.bufferB.data(), engine.grayBuffer.data()};
      return net->Run(inputs, &buffer, 0, nullptr);
    }
    case 1:
      // Buffer A is both an input here and the target of the feedback, so a successful run shapes
      // the next one.
      return runWithFeedback(engine, *net, input, buffer, {engine.bufferA.data()},
                             feedbackOfTask1(engine.modelId));
    case 3:
      return runWithFeedback(engine, *net, input, buffer, {engine.bufferB.data()},
                             QsegFeedback::kNone);
    case 4:
      // The order matters: a one-input net gets buffer A as the fourth byte of each pixel and
      // buffer B as the fifth.
      return runWithFeedback(engine, *net, input, buffer,
                             {engine.bufferA.data(), engine.bufferB.data()},
                             feedbackOfTask4(engine.modelId));
    case 7:
      return runInstances(engine, *net, input, buffer);
    default:
      return kBadArgument;
  }
}

Status QsegSoftmax(void* manager, float* planes, int width, int height, int channels) {
  if (channels < 1) return kOk;
  const size_t n = static_cast<size_t>(width) * height;
  ManagedArray<float> peak(manager, n);
  ManagedArray<float> total(manager, n);
  if (!peak || !total) return kOutOfMemory;
  if (channels == 2) {
    float* x0 = planes;
    float* x1 = planes + n;
    for (size_t p = 0; p < n; ++p) {
      // Taking off the larger value first keeps both exponents at or below 0, so neither
      // exponential overflows: 1000 and 1000 give 0.5 each instead of infinity over infinity.
      const float m = x0[p] >= x1[p] ? x0[p] : x1[p];
      const float e0 = std::exp(x0[p] - m);
      const float e1 = std::exp(x1[p] - m);
      const float p0 = e0 / (e1 + e0);
      x0[p] = p0;
      x1[p] = 1.0F - p0;
    }
    return kOk;
  }
  std::fill_n(peak.data(), n, -FLT_MAX);
  std::fill_n(total.data(), n, 0.0F);
  for (int c = 0; c < channels; ++c) {
    for (size_t p = 0; p < n; ++p) peak[p] = std::max(peak[p], planes[c * n + p]);
  }
  for (int c = 0; c < channels; ++c) {
    for (size_t p = 0; p < n; ++p) {
      planes[c * n + p] = std::exp(planes[c * n + p] - peak[p]);
      total[p] += planes[c * n + p];
    }
  }
  for (int c = 0; c < channels; ++c) {
    for (size_t p = 0; p < n; ++p) planes[c * n + p] /= total[p];
  }
  return kOk;
}

Status QsegSoftmaxArgmax(void* manager, float* planes, int width, int height, int channels) {
  const size_t n = static_cast<size_t>(width) * height;
  ManagedArray<float> peak(manager, n);
  ManagedArray<float> total(manager, n);
  ManagedArray<int32_t> winner(manager, n);
  if (!peak || !total || !winner) return kOutOfMemory;
  for (size_t p = 0; p < n; ++p) {
    float m = -FLT_MAX;
    int best = 0;
    for (int c = 0; c < channels; ++c) {
      if (planes[c * n + p] > m) {
        m = planes[c * n + p];
        best = c;
      }
    }
    float sum = 0.0F;
    for (int c = 0; c < channels; ++c) {
      planes[c * n + p] = std::exp(planes[c * n + p] - m);
      sum += planes[c * n + p];
    }
    // After the subtraction the winner's exponential is 1, so this is 1 / sum. Scores of 2, 1 and
    // 0 give 1 / (1 + 0.368 + 0.135) = 0.665 for the first channel.
    const float value = planes[best * n + p] / sum;
    for (int c = 0; c < channels; ++c) planes[c * n + p] = c == best ? value : 0.0F;
  }
  return kOk;
}

Status QsegOut_SinglePlane(const QsegEngine& engine, const float* buffer, uint8_t* mask) {
  if (buffer == nullptr || mask == nullptr) return kBadArgument;
  const QsegNetBase* net = engine.net(0);
  const bool normalised = net != nullptr && !net->outputs().empty() && net->outputs()[0].normalised;
  for (size_t p = 0; p < planeSize(engine); ++p) {
    mask[p] = normalised ? qsegProbabilityByte(buffer[p]) : qsegSigmoidByte(buffer[p]);
  }
  return kOk;
}

Status QsegOut_ChannelPlanes(const QsegEngine& engine, float* buffer, uint8_t* mask,
                             uint32_t skipped) {
  if (buffer == nullptr || mask == nullptr) return kBadArgument;
  const QsegNetBase* net = engine.net(0);
  const bool normalised = net != nullptr && !net->outputs().empty() && net->outputs()[0].normalised;
  if (!normalised) {
    // Works in place, so `buffer` holds probabilities afterwards, and a second call on it would
    // apply the softmax twice.
    ZEPHYL_TRY(QsegSoftmax(engine.manager, buffer, static_cast<int>(engine.outputWidth),
                           static_cast<int>(engine.outputHeight),
                           static_cast<int>(engine.outputChannels)));
  }
  const size_t n = planeSize(engine);
  uint8_t* out = mask;
  for (uint32_t c = 0; c < engine.outputChannels; ++c) {
    if (c == skipped) continue;
    for (size_t p = 0; p < n; ++p) out[p] = qsegProbabilityByte(buffer[c * n + p]);
    // Moves on only after a channel that was written, so the kept planes lie without a gap. A
    // `skipped` at or above the channel count keeps all of them.
    out += n;
  }
  return kOk;
}

Status QsegOut_PerOutputPlanes(const QsegEngine& engine, float* buffer, uint8_t* mask,
                               uint32_t skipped) {
  if (buffer == nullptr || mask == nullptr) return kBadArgument;
  if (const QsegNetBase* net = engine.net(0); net != nullptr) {
    float* slice = buffer;
    for (const QsegTensorDesc& desc : net->outputs()) {
      if (!desc.normalised) {
        ZEPHYL_TRY(QsegSoftmaxArgmax(engine.manager, slice, static_cast<int>(desc.width),
                                     static_cast<int>(desc.height),
                                     static_cast<int>(desc.channels)));
      }
      slice += desc.count();
    }
  }
  const size_t n = planeSize(engine);
  uint8_t* out = mask;
  // The table orders seven channels; no model has more.
  const uint32_t channels = std::min<uint32_t>(engine.outputChannels, kChannelOrder.size());
  for (uint32_t c = 0; c < channels; ++c) {
    // `skipped` counts positions in the table, not channels of the buffer: 0 leaves out channel 4.
    if (c == skipped) continue;
    // A plane that the table names beyond the buffer is read as zeros.
    if (kChannelOrder[c] >= engine.outputChannels) {
      // With five channels, positions 1 and 2 name channels 5 and 6 and come out as zeros, while
      // positions 3 and 4 give channels 0 and 1.
      std::memset(out, 0, n);
    } else {
      const float* plane = buffer + kChannelOrder[c] * n;
      for (size_t p = 0; p < n; ++p) out[p] = qsegProbabilityByte(plane[p]);
    }
    out += n;
  }
  return kOk;
}

}  // namespace zephyl

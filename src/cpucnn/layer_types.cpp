/*
 * Describes each kind of layer as one row of a constant table, and supplies the helpers that size
 * and load layer parameters. The reserve functions turn a layer's fields and image shapes into a
 * byte count for the parameter buffer. Loaders then move values into that buffer through two
 * cursors, BlobReader over the model's bytes and ParamWriter over the floats, and leave each layer
 * with vectors that point into it. Weights go to vect[0] and bias to vect[1], in the order they
 * are stored in the blob. An index built at compile time leads from a layer's tag or code to its
 * row.
 */
#include "cpucnn/layer_types.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "cpucnn/layers.h"

namespace zephyl::cpucnn {

// These repeat the definitions in input_image.cpp, for the InpImg row and reserveInpImg. A
// parameter list changed on one side only would declare a different overload and fail at link
// time.
uint32_t loadInpImg(DravikLayer&, BlobReader&, ParamWriter&);
int64_t inputValueCount(const DravikLayer&);

// Reads four bytes in the machine's own byte order. When fewer are left it returns false and moves
// neither the cursor nor value.
bool BlobReader::word(uint32_t& value) {
  if (end - pos < 4) return false;
  // Copied rather than read through a cast pointer, since pos need not be aligned to four bytes.
  std::memcpy(&value, pos, 4);
  pos += 4;
  return true;
}

// Reads a word as a signed length and refuses negative ones: 0xFFFFFFFF becomes -1 and gives
// false. In that case the word has been consumed and value holds the negative number, which
// loadWeights passes on in its result.
bool BlobReader::count(int32_t& value) {
  uint32_t w;
  if (!word(w)) return false;
  value = static_cast<int32_t>(w);
  return value >= 0;
}

// Moves count floats from the blob to the parameter buffer and points vect at the copy. The layer
// does not own those values, so the buffer must live as long as the layer. A count of zero
// succeeds and copies nothing.
bool ParamWriter::take(BlobReader& blob, int32_t count, DravikVect& vect) {
  // Everything is checked before anything moves, so a refusal leaves both cursors and vect as they
  // were. The blob is measured in bytes and the buffer in floats; dividing the bytes by 4 avoids
  // multiplying count. With 10 bytes left the quotient is 2, and a count of 3 is refused.
  if (count < 0 || end - pos < count || (blob.end - blob.pos) / 4 < count) return false;
  std::memcpy(pos, blob.pos, size_t(count) * 4);
  blob.pos += size_t(count) * 4;
  // The start has to be recorded before pos moves on, or the vector would begin just behind its
  // own values.
  vect = {count, pos};
  pos += count;
  return true;
}

// Works like take, but the values come from memory and no blob cursor is involved. A null source
// is refused even for a count of zero.
bool ParamWriter::takeFrom(const float* values, int32_t count, DravikVect& vect) {
  if (values == nullptr || count < 0 || end - pos < count) return false;
  std::memcpy(pos, values, size_t(count) * 4);
  vect = {count, pos};
  pos += count;
  return true;
}

// Expects a format word, a value count and then the floats, and stores them as a rows x cols
// matrix in vect[0]. The result tells the caller why a load stopped, along with the count, which
// is -1 if the load ended before one was read.
WeightBlock loadWeights(DravikLayer& layer, BlobReader& blob, ParamWriter& param, int64_t rows,
                        int64_t cols, bool sumInLog) {
  using Result = WeightBlock::Result;
  uint32_t format;
  if (!blob.word(format)) return {Result::kCut, -1};
  if (format != kWeightsFloat) {
    // Half and quantised weights are recognised but not decoded: such a layer cannot run.
    if (format == kWeightsHalf) {
      DV_LOG("half-precision weight data \n");
    } else {
      // Logs the sum of the format word's four bytes, so 0x01020304 would appear as 10.
      if (sumInLog)
        DV_LOG("iflag: %d ",
               (format & 0xFF) + (format >> 8 & 0xFF) + (format >> 16 & 0xFF) + (format >> 24));
      DV_LOG("quantized weight data \n");
    }
    return {Result::kNotFloat, -1};
  }
  int32_t count = -1;
  if (!blob.count(count)) return {Result::kCut, count};
  // The stored count must equal the matrix the caller worked out from the layer: 32 rows of 144
  // columns accept 4608 and nothing else. The product is taken in 64 bits.
  if (rows * cols != count) return {Result::kOtherCount, count};
  // Set before the copy, so the matrix size is filled in even when take fails. Only kLoaded means
  // that vect[0] holds the weights.
  layer.iKnlMatHgt = static_cast<int32_t>(rows);
  layer.iKnlMatWth = static_cast<int32_t>(cols);
  // kCut also covers a parameter buffer with too little room, not just a blob that ends early.
  return {param.take(blob, count, layer.vect[0]) ? Result::kLoaded : Result::kCut, count};
}

// Unlike weights, a bias block has no format word and starts directly with its count. It has to be
// read after the weights when both lie in the blob in that order, since both loaders advance the
// same cursor.
uint32_t loadBias(DravikLayer& layer, BlobReader& blob, ParamWriter& param, int64_t expected,
                  const char* message) {
  int32_t count = -1;
  if (!blob.count(count)) return kErrParam;
  if (count != expected) {
    // The message serves as the format string, so it must take two ints: the expected count first,
    // then the one found.
    DV_LOG(message, static_cast<int>(expected), count);
    return kErrParam;
  }
  return param.take(blob, count, layer.vect[1]) ? kOk : kErrParam;
}

namespace {

// A fixed reservation for the rows that have no loader and so copy no values.
int64_t bytes32(const DravikLayer&) { return 32; }
// Widens the channel count, so that products built on it are not taken in 32 bits.
int64_t chnl(const DravikImg& img) { return img.iImgChnl; }

// Batch norm and scale reserve what their loaders copy: for a vector input one coefficient an
// element rather than one a channel, which would leave the buffer short of the vector's length.
int64_t reserveBN(const DravikLayer& l) { return 8 * int64_t{coefficientLength(l.in[0])}; }
// Sizes from stored words: four of them multiply to up to 2^124, and anything past kFarTooLarge
// is refused as it stands.
constexpr int64_t kFarTooLarge = int64_t{1} << 40;
// Limits a size to the range from -2^40 to 2^40. Multiplying the result by 4 afterwards still fits
// easily in 64 bits.
int64_t held(__int128 size) {
  return static_cast<int64_t>(std::clamp<__int128>(size, -kFarTooLarge, kFarTooLarge));
}
// The same for products of more words, held at every step.
int64_t heldProduct(std::initializer_list<int64_t> factors) {
  // Holding after each factor keeps the next product within 128 bits, as 2^40 times a 64-bit
  // factor stays below 2^104. Three factors of 2^20 give 2^20, 2^40 and then 2^40 again instead of
  // 2^60.
  __int128 product = 1;
  for (const int64_t factor : factors) product = held(product * factor);
  return static_cast<int64_t>(product);
}

// One weight for each pairing of input and output channel at each position of fields 0 and 1, plus
// one bias an output channel, at four bytes each. A 3 x 3 field with 16 channels in and 32 out
// gives 4608 + 32 values, or 18560 bytes.
int64_t reserveConv(const DravikLayer& l) {
  const __int128 weights = __int128{l.i(0)} * l.i(1) * chnl(l.in[0]) * chnl(l.out[0]);
  return 4 * held(chnl(l.out[0]) + weights);
}
// One kernel row a result in the global mode: the loader's matrix, which the sizes above miss
// for a vector output.
int64_t reserveConvLayer(const DravikLayer& l) {
  // Requiring field 7 to be at least 1 also protects the division below from a zero divisor.
  if (l.i(15) != 1 || l.i(7) < 1) return reserveConv(l);
  const DravikImg& out = l.out[0];
  // A vector keeps its length in iImgWth, so it gets one row an element, while a map gets one row
  // a channel. For a vector of 128, a 7 x 7 field, 256 input channels and field 7 at 1, that is
  // 128 + 1605632 floats, or 6423040 bytes.
  const int64_t rows = out.iImgDim == 1 ? out.iImgWth : out.iImgChnl;
  // The division comes last, after the full product, so nothing is rounded away between the
  // factors.
  return 4 * held(rows + __int128{rows} * l.i(0) * l.i(1) * chnl(l.in[0]) / l.i(7));
}
// Field 0 equal to 1 doubles the room to two floats a coefficient: 64 coefficients take 512 bytes
// instead of 256.
int64_t reserveScale(const DravikLayer& l) {
  return (l.i(0) == 1 ? 8 : 4) * int64_t{coefficientLength(l.in[0])};
}
// Field 1 is the number of floats to make room for, widened before it is multiplied by 4.
int64_t reserveRelu(const DravikLayer& l) { return 4 * int64_t{l.i(1)}; }
// With field 0 equal to 1 there is one float for each input image; otherwise the fixed 32 bytes
// are enough, as no such list is counted.
int64_t reserveEltwise(const DravikLayer& l) { return l.i(0) == 1 ? 4 * int64_t(l.in.size()) : 32; }
// A full matrix of every input value against every output value. An input of 512 x 7 x 7 and an
// output of 1 x 1 x 4096 give 25088 x 4096 floats, or 411041792 bytes. Six factors can pass even
// 128 bits, hence heldProduct.
int64_t reserveFC(const DravikLayer& l) {
  const DravikImg &in = l.in[0], &out = l.out[0];
  const int64_t weights = 4 * heldProduct({in.iImgChnl, in.iImgHgt, in.iImgWth, out.iImgChnl,
                                           out.iImgHgt, out.iImgWth});
  if (l.i(0) != 1) return weights + 32;
  // Bias adds one float an output element for a vector, or one a channel for a map; the example
  // above grows by 16384 bytes.
  return weights + 4 * int64_t{out.iImgDim == 1 ? out.iImgWth : out.iImgChnl};
}
int64_t reserveUpSample(const DravikLayer& l) { return 4 * int64_t{l.i(1)}; }
// Field 2 selects the room: 1 gives a single float, 0 gives one float an output channel, and other
// values reserve nothing.
int64_t reserveNormalize(const DravikLayer& l) {
  return l.i(2) == 1 ? 4 : l.i(2) == 0 ? 4 * chnl(l.out[0]) : 0;
}
// Adds the lengths in fields 0, 1 and 2. Widening the first makes the whole sum 64-bit;
// reserveProposal does the same with its two lengths.
int64_t reservePriorBox(const DravikLayer& l) { return 4 * (int64_t{l.i(0)} + l.i(1) + l.i(2)); }
int64_t reserveProposal(const DravikLayer& l) { return 4 * (int64_t{l.i(6)} + l.i(7)); }
// Counts mean and scale separately, and only a flag of exactly 1 counts, the same test loadInpImg
// makes before it copies. Three channels with one value each and both flags set give 32 + 4 * 3 *
// 2 = 56 bytes.
int64_t reserveInpImg(const DravikLayer& l) {
  const DravikInpImgDesc& d = l.inputDesc;
  return 32 + 4 * inputValueCount(l) * ((d.iMeanFlag == 1) + (d.iNormFlag == 1));
}

// Named nulls for the table below, so that an empty cell shows which column it stands in. Code
// that calls through these columns has to test for null first.
#define NO_LOAD nullptr
#define NO_CHECK nullptr
#define NO_SHAPE nullptr

// Columns: code, name, lead and trail fields, float words, inputs, outputs, iOutPlace, placement,
// reserve, check, load, shape, forward, then the reader, loader, planner, pre-run and placement
// messages, and last the planner's line for a layer whose iOutPlace breaks its placement.
// clang-format off
constexpr LayerType kLayerTypes[] = {
    {kBN, "BN", 0, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kBatchNorm, reserveBN, NO_CHECK, loadBN, NO_SHAPE, dvBNLayerFwd,
     "BN Layer Init Err: %x \n", "BN Param Set Err: %x \n", "dvSetBNOutImg Err: %x \n",
     "dvPreExeBNSet Err: %x \n", "layer should be outplace \n",
     nullptr},
    {kConv, "Conv", 16, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kNewSlot, reserveConvLayer, checkConv, loadConv, shapeConv, dvConvLayerFwd,
     "Conv Layer Init Err: %x \n", "Conv Param Set Err: %x \n", "dvSetConvOutImg Err: %x \n",
     "dvPreExeConvSet Err: %x \n", "layer should be outplace \n",
     "Conv Do Not Support Feature-Map InPlace Err!\n"},
    {kPooling, "Pooling", 12, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, shapePooling, dvPoolLayer,
     "Pooling Layer Init Err: %x \n", "Pool Param Set Err: %x \n", "dvSetPoolOutImg Err: %x \n",
     "dvPreExePoolSet Err: %x \n", "layer should be outplace \n",
     "Pool Do Not Support Feature-Map InPlace Err!\n"},
    {kRelu, "Relu", 2, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kByFramework, reserveRelu, NO_CHECK, loadRelu, NO_SHAPE, dvReluLayerFwd,
     "Relu Layer Init Err: %x \n", "Relu Param Set Err: %x \n", "dvSetReluOutImg Err: %x \n",
     "dvPreExeReluSet Err: %x \n", "layer should be inplace \n",
     nullptr},
    {kDeconv, "Deconv", 13, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveConv, checkDeconv, loadDeconv, shapeDeconv, dvDeconvLayerFwd,
     "Deconv Layer Init Err: %d \n", "Deconv Param Set Err: %x \n", "dvSetDeConvOutImg Err: %x \n",
     "dvPreExeDeconvSet Err: %x \n", "layer should be outplace \n",
     nullptr},
    {kInpImg, "InpImg", 0, 0, 0, Inputs::kNone, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveInpImg, checkInpImg, loadInpImg, NO_SHAPE, dvInpImgLayer,
     "InpImg Layer Init Err: %d \n", "InpImg Param Set Err: %x \n", "dvSetInpImgOutImg Err: %x \n",
     "dvPreExeInpImgSet Err: %x \n", "layer should be outplace \n",
     nullptr},
    {kConcat, "Concat", 0, 1, 0, Inputs::kCounted, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, checkConcat, NO_LOAD, NO_SHAPE, dvConcatLayerFwd,
     "Concat Layer Init Err: %x \n", "Concat Param Set Err: %d \n", "dvSetConcOutImg Err: %x \n",
     "dvPreExeConcSet Err: %x \n", "layer should be outplace \n",
     "Conc Do Not Support Feature-Map InPlace Err!\n"},
    {kScale, "Scale", 1, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kInPlace, reserveScale, NO_CHECK, loadScale, NO_SHAPE, dvScaleLayerFwd,
     "Scale Layer Init Err: %x \n", "Scale Param Set Err: %x \n", "dvSetScaleOutImg Err: %x \n",
     "dvPreExeScaleSet Err: %x \n", "layer should be inplace \n",
     "Scale Do Not Support Feature-Map OutPlace Err!\n"},
    {kSigmoid, "Sigmoid", 0, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kByFramework, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvSigmoidLayerFwd,
     "Sigmoid Layer Init Err: %x \n", "Sigmoid Param Set Err: %d \n",
     "dvSetSigmoidOutImg Err: %x \n", "dvPreExeSigmoidSet Err: %x \n",
     "layer should be inplace \n",
     nullptr},
    {kSlice, "Slice", 0, 1, 0, Inputs::kOne, Outputs::kCounted, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, checkSlice, NO_LOAD, NO_SHAPE, dvSliceLayerFwd,
     "Slice Layer Init Err: %x \n", "Slice Param Set Err: %d \n", "dvSetSliceOutImg Err: %x \n",
     "dvPreExeSliceSet Err: %x \n", "layer should be outplace \n",
     "Slice Do Not Support Feature-Map InPlace Err!\n"},
    {kFlatten, "Flatten", 2, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvFlattenLayerFwd,
     "Flatten Layer Init Err: %x \n", "Flatten Param Set Err: %x \n",
     "dvSetFlattenOutImg Err: %x \n", "dvPreExeFlattenSet Err: %x \n",
     "layer should be outplace \n",
     "Flatten Do Not Support Feature-Map InPlace Err!\n"},
    {kReshape, "Reshape", 0, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvReshapeLayerFwd,
     "Reshape Layer Init Err: %x \n", "Reshape Param Set Err: %x \n",
     "dvSetReshapeOutImg Err: %x \n", "dvPreExeReshapeSet Err: %x \n",
     "layer should be outplace \n",
     "Reshape Do Not Support Feature-Map InPlace Err!\n"},
    {kShuffleChannel, "ShuffleChannel", 1, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvShuffleChannelLayerFwd,
     "ShuffleChannel Layer Init Err: %x \n", "ShuffleChannel Param Set Err: %d \n",
     "dvSetShuffleChannelOutImg Err: %x \n", "dvPreExeShuffleChannelSet Err: %x \n",
     "ShuffleChannel layer should be outplace \n",
     "ShuffleChannel Do Not Support Feature-Map InPlace Err!\n"},
    {kUnpooling, "Unpooling", 17, 0, 0, Inputs::kTwo, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, checkUnpooling, NO_LOAD, NO_SHAPE, dvUnpoolingLayer,
     "Unpooling Layer Init Err: %x \n", "UnpoolingParam Set Err: %d \n",
     "dvSetUnpoolingOutImg Err: %x \n", "dvPreExeUnpoolingSet Err: %x \n",
     "Unpooling layer should be outplace \n",
     "Unpooling Do Not Support Feature-Map InPlace Err!\n"},
    {kDropOut, "DropOut", 1, 0, 0x1, Inputs::kOne, Outputs::kOne, OutPlaceRule::kZero,
     Placement::kInPlace, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvDropOutLayerFwd,
     "DropOut Layer Init Err: %x \n", "Dropout Param Set Err: %x \n",
     "dvSetDropOutOutImg Err: %x \n", "dvPreExeDropOutSet Err: %x \n",
     "layer should be inplace \n",
     "DropOut Do Not Support Feature-Map OutPlace Err!\n"},
    {kEltwise, "Eltwise", 1, 0, 0, Inputs::kCounted, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveEltwise, checkEltwise, loadEltwise, NO_SHAPE, dvEltwiseLayerFwd,
     "Eltwise Layer Init Err: %x \n", "Eltwise Param Set Err: %x \n", "dvSetEltOutImg Err: %x \n",
     "dvPreExeEltSet Err: %x \n", "layer should be outplace \n",
     "Elt Do Not Support Feature-Map InPlace Err!\n"},
    {kFC, "FC", 1, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne, Placement::kNewSlot,
     reserveFC, NO_CHECK, loadFC, NO_SHAPE, dvFCLayerFwd, "FC Layer Init Err: %x \n",
     "FC Param Set Err: %d \n", "dvSetFCOutImg Err: %x \n", "dvPreExeFCSet Err: %x \n",
     "layer should be outplace \n",
     "FC Do Not Support Feature-Map InPlace Err!\n"},
    {kLrn, "Lrn", 4, 0, 0x6, Inputs::kOne, Outputs::kOne, OutPlaceRule::kZero, Placement::kInPlace,
     bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvLrnLayerFwd, "Lrn Layer Init Err: %x \n",
     "Lrn Param Set Err: %x \n", "dvSetLrnOutImg Err: %x \n", "dvPreExeLrnSet Err: %x \n",
     "layer should be Inplace \n",
     "Lrn Do Not Support Feature-Map OutPlace Err!\n"},
    {kSoftmax, "Softmax", 0, 1, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kComputed,
     Placement::kInPlace, bytes32, checkSoftmax, NO_LOAD, NO_SHAPE, dvSoftmaxLayerFwd,
     "Softmax Layer Init Err: %x \n", "Softmax Param Set Err: %x \n", "dvSetSoftOutImg Err: %x \n",
     "dvPreExeSoftSet Err: %x \n", "layer should be inplace \n",
     nullptr},
    {kRoiPool, "RoiPool", 2, 0, 0x2, Inputs::kCounted, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvRoiPoolLayer,
     "RoiPool Layer Init Err: %x \n", "RoiPool Param Set Err: %d \n",
     "dvSetRoiPoolOutImg Err: %x \n", "dvPreExeROIPoolingSet Err: %x \n",
     "layer should be outplace \n",
     "RoiPool Do Not Support Feature-Map InPlace Err!\n"},
    {kUpSample, "UpSample", 2, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveUpSample, NO_CHECK, loadUpSample, NO_SHAPE, dvUpSampleLayerFwd,
     "UpSample Layer Init Err: %x \n", "UpSampling Param Set Err: %d \n",
     "dvSetUpSampleOutImg Err: %x \n", "dvPreExeUpSampleSet Err: %x \n",
     "UpSample layer should be outplace \n",
     "UpSample Do Not Support Feature-Map InPlace Err!\n"},
    {kNormalize, "Normalize", 4, 0, 0x8, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveNormalize, NO_CHECK, loadNormalize, NO_SHAPE, dvNormalizeLayer,
     "Normalize Layer Init Err: %x \n", "Normalize Param Set Err: %x \n",
     "dvSetNormalizeOutImg Err: %x \n", "dvPreExeNormalizeSet Err: %x \n",
     "layer should be outplace \n",
     "Normalize Do Not Support Feature-Map InPlace Err!\n"},
    {kDetectionOutput, "DetectionOutput", 6, 0, 0x24, Inputs::kCounted, Outputs::kOne,
     OutPlaceRule::kOne, Placement::kNewSlot, bytes32, checkDetection, NO_LOAD, NO_SHAPE,
     dvDetectionOutputLayerFwd, "DetectionOutput Layer Init Err: %x \n",
     "DetectionOutput Param Set Err: %x \n", "dvSetDetectionOutputOutImg Err: %x \n",
     "dvPreExeDetectionOutputSet Err: %x \n", "layer should be outplace \n",
     "DetectionOutput Do Not Support Feature-Map InPlace Err!\n"},
    {kPriorBox, "PriorBox", 14, 0, 0x39E0, Inputs::kCounted, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reservePriorBox, checkDetection, loadPriorBox, NO_SHAPE,
     dvPriorBoxLayerFwd, "PriorBox Layer Init Err: %x \n", "PriorBox Param Set Err: %x \n",
     "dvSetPriorBoxOutImg Err: %x \n", "dvPreExePriorBoxSet Err: %x \n",
     "layer should be outplace \n",
     "PriorBox Do Not Support Feature-Map InPlace Err!\n"},
    {kResizeBilinear, "ResizeBilinear", 1, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvResizeBilinearLayer,
     "ResizeBilinear Layer Init Err: %x \n", "Resize Bilinear Param Set Err: %d \n",
     "dvSetResizeBilinearOutImg Err: %x \n", "dvPreExeResizeBilinearSet Err: %x \n",
     "Resize Bilinear layer should be outplace \n",
     "Resize Bilinear Do Not Support Feature-Map InPlace Err!\n"},
    {kProposal, "Proposal", 8, 0, 0x10, Inputs::kCounted, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, reserveProposal, checkDetection, loadProposal, NO_SHAPE,
     dvProposalLayerFwd, "Proposal Layer Init Err: %x \n", "Proposal Param Set Err: %d \n",
     "dvSetProposalOutImg Err: %x \n", "dvPreExeProposalSet Err: %x \n",
     "layer should be outplace \n",
     "Proposal Do Not Support Feature-Map InPlace Err!\n"},
    {kPermute, "Permute", 1, 0, 0, Inputs::kOne, Outputs::kOne, OutPlaceRule::kOne,
     Placement::kNewSlot, bytes32, NO_CHECK, NO_LOAD, NO_SHAPE, dvPermuteLayerFwd,
     "Permute Layer Init Err: %x \n", "Permute Param Set Err: %x \n",
     "dvSetPermuteOutImg Err: %x \n", "dvPreExePermuteSet Err: %x \n",
     "layer should be outplace \n",
     "Permute Do Not Support Feature-Map InPlace Err!\n"},
};
// clang-format on

struct TypeIndex {
  // Slots whose code has no row stay null, and layerTypeOfTag hands that null on to its caller.
  const LayerType* byCode[kTypeCount] = {};
  constexpr TypeIndex() {
    // Rows are placed by their code, so their order in the table does not matter. If two rows
    // shared a code, the later one would win.
    for (const LayerType& t : kLayerTypes) byCode[t.code] = &t;
  }
};
// Being constexpr, the index is built by the compiler and is ready before any code runs. A row
// whose code lies outside kTypeCount stops the build instead of writing past the array.
constexpr TypeIndex kIndex;

}  // namespace

// Accepts tags from kTagBase up to, but not including, kTagBase + kTypeCount. Null stands both for
// a tag outside that range and for a code without a row; dvNetForward reports a layer with a null
// type as unsupported.
const LayerType* layerTypeOfTag(uint32_t tag) {
  if (tag < kTagBase || tag >= kTagBase + kTypeCount) return nullptr;
  return kIndex.byCode[tag - kTagBase];
}

// Makes no check and dereferences the entry, so the code must be one that has a row in the table.
// For a tag taken from a model, layerTypeOfTag is the lookup that can answer null.
const LayerType& layerType(LayerCode code) { return *kIndex.byCode[code]; }

}  // namespace zephyl::cpucnn

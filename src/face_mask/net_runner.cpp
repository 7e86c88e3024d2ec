// The face network on one upright patch: built from the built-in model, run once and released,
// then its two score planes compared pixel by pixel.
#include <cstring>

#include "cpucnn/super_net.h"
#include "face_mask/face_mask.h"
#include "face_mask/labelling.h"
#include "face_model.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

using namespace cpucnn;

constexpr int64_t kPatchPixels = int64_t{kPatchSide} * kPatchSide;
constexpr int32_t kForwardArgument = 4;
constexpr float kMean[3] = {0.0f, 0.0f, 0.0f};
constexpr float kByteScale[3] = {1.0f / 255, 1.0f / 255, 1.0f / 255};

// Zeroes the whole field and copies at most one byte less than its size, so the name always ends
// in a zero byte; a longer name is cut.
void setName(char (&field)[kImgNameBytes], const char* name) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, name, sizeof field - 1);
}

}  // namespace

// Creates, runs and releases the network within one call, so each patch pays for the set-up again.
// out must have room for 2 * kPatchPixels floats. The line argument is ignored: rows are described
// as kPatchSide bytes apart. Returns -1 when creation fails, otherwise the result of the forward
// run.
int32_t qenvslr_MaskNetForward(void* /*reserved*/, WorkerPool* /*pool*/, const uint8_t* patch,
                               int32_t /*line*/, float* out) {
  const FaceModel model = builtInFaceModel();
  DravikSuperNetInfo net{};
  net.iStructSize = sizeof(DravikSuperNetInfo);
  net.iInpImgNum = 1;
  net.iProtoLen = static_cast<int32_t>(model.proto.size());
  net.iParamLen = static_cast<int32_t>(model.blob.size());
  // The descriptor holds bare pointers into model, which must stay alive while the network is
  // created from it.
  net.pfProto = model.proto.data();
  net.pvdParam = model.blob.data();
  DravikInpImgDesc& in = net.astInpImg[0];
  setName(in.szImgName, "data");
  in.iMeanFlag = 0;
  in.iNormFlag = 1;
  in.enMeanNormShape = kPerChannel;
  in.enPixelFormat = Dravik_PIXEL_BGR2RGB;
  in.pfMeanData = kMean;
  in.pfNormData = kByteScale;
  PST_DravikNET** nets = dvSuperNetCreate(1, &net);
  if (nets == nullptr) return -1;

  DravikNetInferInfo run{};
  run.iInpImgNum = 1;
  run.iOutImgNum = 1;
  DravikImgDesc& image = run.astInpImg[0];
  image.enDataType = kDataU8;
  setName(image.szImgName, "data");
  image.iImgChnl = 3;
  image.iImgHgt = image.iImgWth = image.iLinePitch = kPatchSide;
  image.iPlanePitch = static_cast<int32_t>(kPatchPixels);
  image.pvdData = const_cast<uint8_t*>(patch);  // only read
  DravikImgDesc& scores = run.astOutImg[0];
  scores.enDataType = kDataF32;
  setName(scores.szImgName, "clftopout");
  scores.iImgChnl = 2;
  scores.iImgHgt = scores.iImgWth = scores.iLinePitch = kPatchSide;
  scores.iPlanePitch = static_cast<int32_t>(kPatchPixels);
  scores.pvdData = out;
  run.iFwdArg = kForwardArgument;
  const uint32_t result = dvSuperNetForward(nets, 1, &run);
  // Released before the result is returned or judged, so a failed run gives up the network too.
  dvSuperNetRelease(1, nets);
  return static_cast<int32_t>(result);
}

// The mask is written as one run of kPatchPixels bytes with no row stride, so it must be a
// kPatchSide square without row padding.
QvslResult RunFaceNet(void* hMemMgr, WorkerPool* pool, const QvslImage* patch, QvslMask* mask) {
  ManagedArray<float> scores(hMemMgr, 2 * kPatchPixels);
  if (!scores) return kQvslNoMemory;
  ZEPHYL_TRY(int64_t{qenvslr_MaskNetForward(
      nullptr, pool, patch->pixelArray.chunky.pPixel,
      static_cast<int32_t>(patch->pixelArray.chunky.dwImgLine), scores.data())});
  const float* background = scores.data();
  // The face plane starts kPatchPixels floats in, matching the output's iPlanePitch in
  // qenvslr_MaskNetForward; the two must change together.
  const float* face = background + kPatchPixels;
  // Ties go to the face.
  for (int64_t i = 0; i < kPatchPixels; ++i) mask->pData[i] = background[i] > face[i] ? 0 : 255;
  return kQvslOk;
}

// Tests mask first because RunFaceNet writes through it unchecked. The component step works on the
// finished 0 or 255 mask, so it comes last.
QvslResult SegmentFace(void* hMemMgr, WorkerPool* pool, const QvslImage* patch, QvslMask* mask) {
  if (mask == nullptr) return kQvslBadParam;
  ZEPHYL_TRY(RunFaceNet(hMemMgr, pool, patch, mask));
  return KeepLargeComponents(hMemMgr, mask);
}

}  // namespace zephyl

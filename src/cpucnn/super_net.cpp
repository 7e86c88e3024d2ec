/*
 * Builds, runs and frees arrays of nets. Creation makes one net at a time, in a fixed order: the
 * proto, then the parameters, which take the reserve the proto step reports, then the feature
 * maps. A net reaches the array only when complete, and one failure releases the whole array. The
 * array does not carry its length, so callers pass the same count to each call.
 */
#include "cpucnn/super_net.h"

#include <memory>
#include <new>

#include "cpucnn/model_reader.h"
#include "cpucnn/net.h"

namespace zephyl::cpucnn {

uint32_t dvNetCreate(const DravikSuperNetInfo& info, PST_DravikNET*& out) {
  out = nullptr;
  // Owns the net while it is being built, so each early return below also deletes what the earlier
  // steps made.
  std::unique_ptr<PST_DravikNET> net(new (std::nothrow) PST_DravikNET);
  if (!net) {
    DV_LOG("Malloc PST_DravikNET ERR \n");
    return kErrAlloc;
  }
  // Keeps the count within astInpImg: 0 to 6 pass, 7 is refused.
  if (info.iInpImgNum < 0 || info.iInpImgNum > kMaxNetImages) return kErrLayer;
  int64_t reserve = 0;
  if (const uint32_t code = dvCreateModelProto(info.pfProto, info.iProtoLen, info.iInpImgNum,
                                               info.astInpImg, *net, reserve);
      code != kOk) {
    DV_LOG("dvCreateModelProto ERR %x \n", code);
    return code;
  }
  if (const uint32_t code = dvCreateModelParam(info.pvdParam, info.iParamLen, reserve, *net);
      code != kOk) {
    DV_LOG("dvCreateModelParam ERR %x \n", code);
    return code;
  }
  if (const uint32_t code = dvCreateFeaturMapPond(*net); code != kOk) {
    DV_LOG("dvCreateFeaturMapPond Err: %x \n", code);
    return code;
  }
  out = net.release();
  return kOk;
}

// Its destructor frees all a net holds.
void dvNetRelease(PST_DravikNET** net) {
  delete *net;
  *net = nullptr;
}

PST_DravikNET** dvSuperNetCreate(int32_t netCount, const DravikSuperNetInfo* info) {
  if (info == nullptr) {
    DV_LOG("NULL == pstSuperNetInf \n");
    return nullptr;
  }
  if (netCount < 0) return nullptr;
  // The trailing () nulls the entries, so a release after a failure part-way deletes only null
  // pointers past the nets already made. A count of 0 gives a non-null array, distinct from
  // failure.
  auto** nets = new (std::nothrow) PST_DravikNET*[netCount > 0 ? netCount : 1]();
  if (nets == nullptr) {
    DV_LOG("malloc PST_DravikNETCL buffer error!\n");
    return nullptr;
  }
  for (int i = 0; i < netCount; ++i)
    if (const uint32_t code = dvNetCreate(info[i], nets[i]); code != kOk) {
      DV_LOG("iNetIdx: %d Err: %x \n", i, code);
      dvSuperNetRelease(netCount, nets);
      return nullptr;
    }
  return nets;
}

uint32_t dvSuperNetForward(PST_DravikNET** nets, int32_t netCount, const DravikNetInferInfo* info) {
  if (info == nullptr) {
    DV_LOG("NULL == pstNetInferInf in dvSuperNetForward.\n");
    return kErrPlatform;
  }
  if (nets == nullptr) {
    DV_LOG("NULL == pstDravikNetHandle \n");
    return kErrPlatform;
  }
  uint32_t result = kOk;
  for (int i = 0; i < netCount; ++i) {
    const DravikNetInferInfo& run = info[i];
    // A null entry adds an error code and is not dereferenced.
    result |= nets[i] == nullptr ? kErrPlatform
                                 : dvNetForward(run.iInpImgNum, run.astInpImg, run.iFwdArg,
                                                *nets[i], run.iOutImgNum, run.astOutImg);
    if (result != kOk) DV_LOG("iNetIdx: %d Err: %x \n", i, result);
  }
  return result;
}

void dvSuperNetRelease(int32_t netCount, PST_DravikNET** nets) {
  if (nets == nullptr) {
    DV_LOG("NULL == pstDravikNetHandle in dvSuperNetRelease.\n");
    return;
  }
  for (int i = 0; i < netCount; ++i) dvNetRelease(&nets[i]);
  delete[] nets;
}

}  // namespace zephyl::cpucnn

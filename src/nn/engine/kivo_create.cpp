// The calls that come before a net exists: sizes, versions and creation.

#include <algorithm>
#include <cstring>

#include "nn/core/arena.h"
#include "nn/core/scratch.h"
#include "nn/engine/devices.h"
#include "nn/engine/stored_objects.h"
#include "nn/kivo.h"

namespace zephyl::nn {
namespace {

// The leading bytes of an image, wherever they lie.
QenN_Net readHeader(const void* image) {
  QenN_Net header;
  std::memcpy(static_cast<void*>(&header), image, QenN_Net::kQueryBytes);
  return header;
}

struct Identity {
  QenN_Version version;
  Unaligned<uint64_t> pairingId;
};
static_assert(offsetof(Identity, pairingId) == offsetof(QenN_Param, pairingId));

Identity identityOfImage(const void* image) {
  return loadUnaligned<Identity>(static_cast<const std::byte*>(image) +
                                 offsetof(QenN_Net, version));
}

bool isReadable(const QenN_Version& version) {
  return version.major == kEngineVersion.major && version.minor == kEngineVersion.minor;
}

// The image's own arena holds its header, the objects behind it and the free list at its end,
// which seeding writes to; a smaller one is a block smaller than its header says. Free space
// that starts inside the header would let the first allocation overwrite it.
bool holdsItsTables(const QenN_Net& net) {
  const uint64_t tableBytes = uint64_t{net.freeBlockCount} * sizeof(QenN_Range);
  if (net.arenaSize < QenN_Net::kHeaderBytes[0] || net.freeBlockCount < 1 ||
      net.freeStart < QenN_Net::kHeaderBytes[0] || net.freeStart > net.arenaSize ||
      tableBytes > net.arenaSize - net.freeStart) {
    return false;
  }
  // The allocator hands out blocks in its own units from the table's entries, which an image that
  // has been a net before keeps: each must start on a unit and end before the table.
  if (net.arenaSize % kArenaAlignment != 0 || net.freeStart % kArenaAlignment != 0) return false;
  const uint64_t tableStart = net.arenaSize - tableBytes;
  const auto* entries =
      reinterpret_cast<const QenN_Range*>(reinterpret_cast<const std::byte*>(&net) + tableStart);
  if (net.freeBlockCount == 1 && entries[0].start <= net.freeStart) return true;  // seeded anew
  return std::all_of(entries, entries + net.freeBlockCount, [tableStart](QenN_Range block) {
    return block.start % kArenaAlignment == 0 && block.start >= QenN_Net::kHeaderBytes[0] &&
           block.start <= tableStart && block.size <= tableStart - block.start;
  });
}

// Checks image and param block, and ties them together.
Result openImage(QenN_Net** handle, void* image, uint32_t arenaSize, void* params,
                 uint32_t paramSize) {
  if (handle == nullptr) return Result::kBadArgument;
  *handle = nullptr;
  if (image == nullptr || params == nullptr) return Result::kBadArgument;
  if (reinterpret_cast<uintptr_t>(image) % alignof(QenN_Net) != 0) return Result::kBadArgument;
  if (arenaSize < QenN_Net::kQueryBytes || paramSize < sizeof(Identity)) return Result::kNoMemory;

  QenN_Net& net = *static_cast<QenN_Net*>(image);
  const auto paramIdentity = loadUnaligned<Identity>(params);
  if (!isReadable(net.version) || !isReadable(paramIdentity.version) ||
      net.pairingId != paramIdentity.pairingId) {
    return Result::kVersionMismatch;
  }
  if (net.arenaSize > arenaSize || net.paramSize > paramSize) return Result::kNoMemory;
  if (!holdsItsTables(net)) return Result::kNoMemory;
  QENN_TRY(QenN_CheckStoredObjects(net));
  // Only a net that made its own workspace owns one; the bit stored in an image would have
  // destroy free the caller's block, or none at all, as the net's.
  net.clear(NetFlag::kOwnsWorkspace);

  QenN_Arena_Seed(net);
  net.paramBase = biasedBase(params);
  return Result::kOk;
}

Result attachWorkspace(QenN_Net& net, void* workspace, uint32_t size) {
  net.workspaceBase = biasedBase(workspace);
  if (net.device == QenN_DeviceCode::kCpu && workspace != nullptr) {
    const auto address = reinterpret_cast<uintptr_t>(workspace);
    const uintptr_t skipped = alignUp(address, kScratchAlignment) - address;
    if (net.workspaceSize != 0 && skipped + net.workspaceSize > size) return Result::kNoMemory;
    net.workspaceBase = net.workspaceBase + skipped;
  } else if (net.device == QenN_DeviceCode::kOpenCl) {
    if (net.workspaceSize > size) return Result::kVersionMismatch;
    if (workspace == nullptr) return net.workspaceSize == 0 ? Result::kOk : Result::kBadArgument;
    std::memset(workspace, 0, size);
  }
  return Result::kOk;
}

template <class Slot>
Result createWith(Slot QenN_NetImpl::*slot, QenN_Net** handle, const CreateArguments& arguments) {
  const QenN_NetImpl* family = QenN_GetNetTable(arguments.net.device);
  if (family == nullptr) return Result::kUnavailable;
  if (family->*slot == nullptr) return Result::kUnsupported;
  QenN_Net* created = nullptr;
  CreateArguments withHandle = arguments;
  withHandle.handle = &created;
  QENN_TRY((family->*slot)(withHandle));
  *handle = created != nullptr ? created : &arguments.net;
  return Result::kOk;
}

}  // namespace

uint32_t Kivo_Net_GetHeaderSize() { return QenN_Net::kQueryBytes; }

uint64_t Kivo_Net_Query(const void* header, uint32_t key) {
  if (header == nullptr) return 0;
  const QenN_Net net = readHeader(header);
  switch (key) {
    case kQueryArenaSize:
      return net.arenaSize;
    case kQueryParamSize:
      return net.paramSize;
    case kQueryWorkspaceSize:
      return net.workspaceSize;
    case kQueryDeviceCode:
      return static_cast<uint32_t>(net.device);
    case kQueryFamilyWorkspaceSize:
    case kQueryCapability1:
    case kQueryCapability2:
    case kQueryCapability4: {
      const QenN_NetImpl* family = QenN_GetNetTable(net.device);
      return family != nullptr && family->query != nullptr ? family->query(net, key) : 0;
    }
    default:
      return 0;
  }
}

void Kivo_GetVersion(QenN_Version* version) {
  if (version != nullptr) *version = kEngineVersion;
}

Result Kivo_Device_GetVersion(QenN_DeviceCode device, QenN_Version* version) {
  const QenN_NetImpl* family = QenN_GetNetTable(device);
  if (family == nullptr) return Result::kUnavailable;
  return family->getVersion != nullptr ? family->getVersion(version) : Result::kUnsupported;
}

Result Kivo_Model_Check(const void* image, const void* params, QenN_Version* version) {
  if (image == nullptr || params == nullptr) return Result::kBadArgument;
  const Identity ofImage = identityOfImage(image);
  const auto ofParams = loadUnaligned<Identity>(params);
  if (ofImage.version != ofParams.version || ofImage.pairingId != ofParams.pairingId) {
    return Result::kVersionMismatch;
  }
  if (version != nullptr) *version = ofImage.version;
  return Result::kOk;
}

Result Kivo_Net_Create(QenN_Net** net, void* image, uint32_t arenaSize, void* params,
                       uint32_t paramSize, void* workspace, uint32_t workspaceSize,
                       const QenN_OptionBlock* option) {
  QENN_TRY(openImage(net, image, arenaSize, params, paramSize));
  QenN_Net& opened = *static_cast<QenN_Net*>(image);
  QENN_TRY(attachWorkspace(opened, workspace, workspaceSize));
  return createWith(
      &QenN_NetImpl::create, net,
      {opened, arenaSize, params, paramSize, workspace, opened.workspaceSize, option});
}

Result Kivo_Net_CreateSelfAlloc(QenN_Net** net, void* image, uint32_t arenaSize, void* params,
                                uint32_t paramSize, const QenN_OptionBlock* option) {
  QENN_TRY(openImage(net, image, arenaSize, params, paramSize));
  QenN_Net& opened = *static_cast<QenN_Net*>(image);
  return createWith(&QenN_NetImpl::createSelfAlloc, net,
                    {opened, arenaSize, params, paramSize, nullptr, opened.workspaceSize, option});
}

}  // namespace zephyl::nn

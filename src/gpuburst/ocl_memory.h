// Images on the GPU. An OclMem describes one and hides which kind of memory lies behind it.
//
// A failure is reported to the context's device; the record is returned all the same, without the
// object that could not be made.
#pragma once

#include <cstddef>
#include <memory>

#include "gpuburst/ocl_context.h"

namespace zephyl::gpuburst {

// The low four bits are the size in bytes.
enum ElementType : int { kF32 = 20, kI32 = 36, kU16 = 50, kI16 = 66, kU8 = 81 };

constexpr int elementSize(ElementType type) { return type & 15; }

enum OclMemType : int {
  CL_MEMORY_TYPE_BUFFER = 0,        // rows padded to kRowAlignment
  CL_MEMORY_TYPE_IMAGE = 1,         // RGBA, width / 4 pixels wide; no pitch until it is mapped
  CL_MEMORY_TYPE_SVM = 2,           // fine-grain shared virtual memory, rows padded likewise
  CL_MEMORY_TYPE_ION_BUFFER = 3,    // the caller's shared buffer, packed
  CL_MEMORY_TYPE_BUFFER2IMAGE = 5,  // a buffer of four elements a pixel, and an image of it
  CL_MEMORY_TYPE_INNER_RPC = 6,     // our own shared buffer, else a plain one; packed
};

inline constexpr int kRowAlignment = 4;  // elements
inline constexpr int kRgbaOrder = 4;

struct OclMem {
  int width = 0;  // elements in a row
  int height = 0;
  int channels = 0;
  OclMemType type = CL_MEMORY_TYPE_BUFFER;
  int pitch = 0;      // elements
  int planeSize = 0;  // elements
  int byteSize = 0;
  ElementType element = kU8;
  cl_mem buffer = nullptr;
  cl_mem image = nullptr;
  void* svm = nullptr;
  void* rpcmem = nullptr;
  void* mapped = nullptr;
  bool imageIsCopy = false;  // the device refused an image over the buffer; see OclMemUpdateImage
  OclMfContext* gpu = nullptr;

  int pitchBytes() const { return pitch * elementSize(element); }
};

// Both free the record and clear the pointer. The first also releases the memory and returns the
// last result of that.
cl_int OclMemRelease(OclMem** record);
void OclMemFreeRecord(OclMem** record);

struct MemRelease {
  void operator()(OclMem* record) const { OclMemRelease(&record); }
};
struct RecordFree {
  void operator()(OclMem* record) const { OclMemFreeRecord(&record); }
};
using OwnedMem = std::unique_ptr<OclMem, MemRelease>;
using AliasMem = std::unique_ptr<OclMem, RecordFree>;

// Host pointer and descriptor serve CL_MEMORY_TYPE_ION_BUFFER alone, the channel order (kRgbaOrder,
// else one channel) CL_MEMORY_TYPE_BUFFER2IMAGE.
OwnedMem OclMemCreate(OclMfContext& gpu, void* host, int height, int width, int channels,
                      ElementType element, OclMemType type, int channelOrder = 0,
                      int descriptor = 0);

// The geometry that OclMemCreate would give, without memory.
AliasMem OclMemDescribe(OclMfContext& gpu, int height, int width, int channels, ElementType element,
                        OclMemType type);

// The child, which must then be released, takes its byte size of the parent from the origin on.
cl_int OclMemSubBuffer(const OclMem& parent, OclMem& child, size_t origin);

// The target describes the source's memory from now on, without owning it.
void OclMemAlias(const OclMem& source, OclMem& target);

// Null on failure.
void* OclMemMap(OclMem& record);
cl_int OclMemUnmap(OclMem& record);

// Blocking copies of every row of a buffer. The host's rows are packed unless a pitch, in bytes,
// is given.
cl_int OclMemRead(void* destination, const OclMem& record, size_t hostPitch = 0);
cl_int OclMemWrite(const void* source, const OclMem& record, size_t hostPitch = 0);

// Makes what was written to the buffer of a CL_MEMORY_TYPE_BUFFER2IMAGE visible in its image.
void OclMemUpdateImage(const OclMem& record);

// A plane, or several one after another, whose rows are padded to kRowAlignment whatever its type,
// so that planes of one width can share a pitch argument.
OwnedMem createPlane(OclMfContext& gpu, int height, int width, ElementType element,
                     OclMemType type = CL_MEMORY_TYPE_BUFFER, int channels = 1);

// Such a plane in the memory of another, which must be large enough.
AliasMem aliasPlane(const OclMem& owner, int height, int width, ElementType element);

}  // namespace zephyl::gpuburst

// The face mask's own image record and its image library: creation, copies, sub-image views,
// pixel access, nearest-neighbour zoom and the gray resize.
//
// A record either holds all its planes in one buffer (`chunky`, what qenvslr_ImgCreate makes) or
// describes each plane (`planar`, what a host descriptor of a planar format gives). The two share
// storage, so the plane set-up is applied to copies only. All memory comes from the base library.
#pragma once

#include <cstdint>

#include "imgcore/status.h"

namespace zephyl {

// Results of the face-mask module (0 is success).
using QvslResult = int64_t;
inline constexpr QvslResult kQvslOk = 0;
inline constexpr QvslResult kQvslNull = -1;
inline constexpr QvslResult kQvslBadParam = -2;
inline constexpr QvslResult kQvslBadFormat = -101;
inline constexpr QvslResult kQvslMaskSizes = -102;
inline constexpr QvslResult kQvslNoMemory = -201;
inline constexpr QvslResult kQvslPlaneCodes = -701;
inline constexpr QvslResult kQvslNoFaces = -905;
inline constexpr QvslResult kQvslNullPoints = -1301;
inline constexpr QvslResult kQvslPointCount = -1302;

// Format codes. Bits 0-3 channels, 4-7 bytes per sample, 20-23 colour order, 24-27 layout
// variant, 28 planes, 29-31 luma-to-chroma sampling.
enum QvslFormat : uint32_t {
  FORMAT_U8 = 0x10,
  FORMAT_I8 = 0x110,
  FORMAT_YUV = 0x13,
  FORMAT_RGB = 0x400013,
  FORMAT_BGR = 0x500013,
  FORMAT_RGB565 = 0x1400013,
  FORMAT_YUYV = 0x20000013,
  FORMAT_UYVY = 0x21000013,
  FORMAT_Y8U4V4 = 0x22000013,
  FORMAT_YYUV = 0x23000013,
  FORMAT_Y1VY0U = 0x24000013,
  FORMAT_GRAY = 0x10000011,
  FORMAT_YUV444PLANAR = 0x10000013,
  FORMAT_YUV422PLANAR = 0x30000013,
  FORMAT_YUV422_LP = 0x35000013,
  FORMAT_YUV420PLANAR = 0x50000013,
  FORMAT_YUV420_LP = 0x51000013,
  FORMAT_YUV420_VUVU = 0x52800013,
};

constexpr uint32_t IF_CHANNEL_NUM(uint32_t f) { return f & 0xF; }
constexpr uint32_t IF_DATA_BYTES(uint32_t f) { return (f & 0xF0) >> 4; }
constexpr uint32_t IF_LU_CR_RADIO(uint32_t f) { return f >> 29; }
constexpr bool hasPlanes(uint32_t f) { return (f & 0x10000000) != 0; }
constexpr uint32_t familyOf(uint32_t f) { return f & 0xEF000000; }

struct QvslImage {
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t fmtImg;
  union {
    struct {
      uint32_t dwImgLine;
      uint8_t* pPixel;
    } chunky;
    struct {
      uint32_t dwImgLine[4];
      uint8_t* pPixel[4];
    } planar;
  } pixelArray;
};

// n rounded up to a multiple of 4: every row length of the module.
constexpr int64_t qenvslr_JMemLength(int64_t n) { return (n + 3) & ~int64_t{3}; }

void qenvslr_MemCpy2D(uint8_t* dst, int64_t dstLine, const uint8_t* src, int64_t srcLine,
                      int64_t bytes, int64_t rows);

QvslResult qenvslr_ImgCreate(void* hMemMgr, QvslImage* img, uint32_t fmt, int64_t width,
                             int64_t height);
void qenvslr_ImgFree(void* hMemMgr, QvslImage* img);
QvslResult qenvslr_ImgSet(QvslImage* img, uint8_t value);
QvslResult qenvslr_ImgSetPlanes(QvslImage* img);
QvslResult qenvslr_ImgCpy(const QvslImage* src, QvslImage* dst);
QvslResult qenvslr_ImgCpyEx(const QvslImage* src, int64_t srcX, int64_t srcY, QvslImage* dst,
                            int64_t dstX, int64_t dstY, int64_t w, int64_t h);
QvslResult qenvslr_ImgOffset(QvslImage* img, int64_t offsetX, int64_t offsetY);

uint8_t qenvslr_ImgGetY(const QvslImage* img, int64_t x, int64_t y);
uint32_t qenvslr_ImgGetPixel(const QvslImage* img, int64_t x, int64_t y);
void qenvslr_ImgSetPixel(QvslImage* img, int64_t x, int64_t y, uint32_t value);

QvslResult qenvslr_ImgZoom(const QvslImage* src, QvslImage* dst);

inline constexpr int kGrayNearest = 0;
inline constexpr int kGrayBilinear = 1;
inline constexpr int kGrayBlockMax = 2;
void qenvslr_GrayResize(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH,
                        uint8_t* dst, int64_t dstLine, int64_t dstW, int64_t dstH, int mode);

}  // namespace zephyl

// Arithmetic on bare 8-bit planes (a pointer, a row length in bytes, one width and height for all
// planes of a call): thresholds, scale with offset, saturating add, subtract and constant multiply.
// FORMAT_U8 planes hold unsigned samples, FORMAT_I8 planes signed ones.
#pragma once

#include <cstdint>

#include "face_mask/image.h"

namespace zephyl {

// Mode 1: 0 above t, else 255; 2: s above t, else 0; 3: 0 above t, else s; 4: 255 above t,
// else s; 5: s above t, else 255; any other: 255 above t, else 0.
QvslResult qenvslr_ImgThreshold(const uint8_t* src, int32_t srcLine, uint8_t* dst, int32_t dstLine,
                                int32_t w, int32_t h, int64_t threshold, int32_t mode);
// ((s + offset) x scale) >> 8, saturated, between two planes of one sample kind.
QvslResult qenvslr_ImgScaleOffset(const uint8_t* src, int32_t srcLine, uint32_t srcFmt,
                                  uint8_t* dst, int32_t dstLine, uint32_t dstFmt, int32_t w,
                                  int32_t h, int64_t offset, int64_t scale);
// Unsigned minus unsigned into signed; -701 when the two inputs' codes differ.
QvslResult qenvslr_ImgSubtract(const uint8_t* a, int32_t aLine, uint32_t aFmt, const uint8_t* b,
                               int32_t bLine, uint32_t bFmt, uint8_t* r, int32_t rLine,
                               uint32_t rFmt, int32_t w, int32_t h);
// Unsigned plus signed into unsigned; -701 when the first input's and the result's codes differ.
QvslResult qenvslr_ImgAdd(const uint8_t* a, int32_t aLine, uint32_t aFmt, const uint8_t* b,
                          int32_t bLine, uint32_t bFmt, uint8_t* r, int32_t rLine, uint32_t rFmt,
                          int32_t w, int32_t h);
void qenvslr_ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t aLine, const uint8_t* b,
                                      int32_t bLine, uint8_t* r, int32_t rLine, int32_t w,
                                      int32_t h);
void qenvslr_ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t aLine, const uint8_t* b, int32_t bLine,
                                 uint8_t* r, int32_t rLine, int32_t w, int32_t h);
// (s x factor + 128) >> 8, a Q8 factor, saturated.
void qenvslr_ImgMultiConst_I8_ARM(const uint8_t* src, int32_t srcLine, uint8_t* dst,
                                  int32_t dstLine, int32_t w, int32_t h, int32_t factor);
QvslResult qenvslr_ImgMultiConst(const uint8_t* src, int32_t srcLine, uint32_t srcFmt, uint8_t* dst,
                                 int32_t dstLine, uint32_t dstFmt, int32_t w, int32_t h,
                                 int32_t factor);

}  // namespace zephyl

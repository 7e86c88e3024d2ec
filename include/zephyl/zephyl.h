/* Zephyl: one night photograph from a burst of RAW frames. */
#ifndef ZEPHYL_ZEPHYL_H_
#define ZEPHYL_ZEPHYL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An image in memory that its creator owns. */
typedef struct OvraImage {
  uint32_t u32PixelArrayFormat; /* high byte the family, low byte the variant */
  int32_t i32Width;             /* pixels */
  int32_t i32Height;            /* pixels */
  uint8_t* ppu8Plane[4];
  int32_t pi32Pitch[4]; /* bytes from one row of a plane to the next */
} OvraImage;

/* Right and bottom are exclusive. */
typedef struct __tag_rect {
  int32_t left, top, right, bottom;
} OvraRect;

/* The colours of the top-left 2 x 2 cell of a mosaic, row by row. */
typedef enum _tag_QEN_BAYER_PATITEMN {
  QBP_RGGB = 0,
  QBP_GRBG = 1,
  QBP_GBRG = 2,
  QBP_BGGR = 3
} QEN_BAYER_PATITEMN;

/* RAW formats, one 16-bit word a sample: add the Bayer pattern to the code of the bit depth. */
enum { OVRA_PAF_RAW10 = 0xD09, OVRA_PAF_RAW12 = 0xD11, OVRA_PAF_RAW14 = 0xD41 };

/* The version of the library or of one of its components. */
typedef struct ComponentVersion {
  int64_t major, minor, build, revision;
  const char* version;
  const char* date;
  const char* notice;
} ComponentVersion;

/* What a callback returns to cancel a capture, and what the capture then returns. */
enum { MERR_USER_CANCEL = 6 };

#ifdef __cplusplus
}
#endif

#endif /* ZEPHYL_ZEPHYL_H_ */

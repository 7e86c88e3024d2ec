/* Zephyl turns a burst of RAW frames into one night photograph.
 *
 * This is the library's only public header. It is plain C (C99 or later, and C++).
 *
 * Call order
 *
 *   QEN_ZEPHYL_LoadBin             optional: log level
 *   QEN_ZEPHYL_Init                an instance for one camera mode and frame size
 *     QEN_ZEPHYL_CorrectImage      any time from here on: one frame, no burst
 *     QEN_ZEPHYL_PreProcess        readies the instance for bursts
 *       QEN_ZEPHYL_SetInputMode    optional
 *       QEN_ZEPHYL_AddOneInputInfo once per frame  \ as many bursts
 *       QEN_ZEPHYL_Process         once per burst  / as needed
 *     QEN_ZEPHYL_PostProcess       undoes PreProcess
 *   QEN_ZEPHYL_Uninit              undoes Init; does not imply PostProcess
 *
 * QEN_ZEPHYL_GetVersion and QEN_ZEPHYL_GetBaseFrameIndexV3 need no instance.
 *
 * Ownership
 *
 * The caller owns every record and every pixel buffer. Records are read during the call that
 * receives them and not kept. RAW planes are not copied: they must stay valid from
 * QEN_ZEPHYL_AddOneInputInfo until QEN_ZEPHYL_Process returns, and THEIR CONTENT IS OVERWRITTEN,
 * because the library works in them. The same holds for the frame of QEN_ZEPHYL_CorrectImage.
 * (With the system property vendor.quendra.zephyl_isHardCopy set to 1 the frames of a burst are
 * copied when they are added and the caller's planes stay as they are.)
 *
 * Images
 *
 * Input: one Bayer plane of 16-bit samples, the significant bits at the low end, of even width and
 * height, with packed rows (pitch = 2 x width).
 * Output: full-range YUV 4:2:0 of 10-bit values in 16-bit samples, at least as large as the input.
 * Plane 0 is luma, plane 1 is U and V interleaved at half height; both pitches are in bytes. Rows
 * are cleared from the width of the input out to the pitch. The format code is not read.
 *
 * Threads
 *
 * Every function runs on the calling thread and takes no lock, and all instances share the log
 * level and the state of the running capture: make one call at a time. The library uses all
 * processors inside a call. A call that comes while another is at work on its instance (from the
 * callback, or from another thread), and QEN_ZEPHYL_PreProcess or QEN_ZEPHYL_Process while any
 * instance starts or captures, is refused with QEN_ZEPHYL_ERR_STATE and changes nothing; the
 * callback may still develop a frame on another instance with QEN_ZEPHYL_CorrectImage.
 */
#ifndef ZEPHYL_ZEPHYL_H_
#define ZEPHYL_ZEPHYL_H_

#include <stdint.h>

#if defined(__GNUC__)
#define QEN_ZEPHYL_API __attribute__((visibility("default")))
#else
#define QEN_ZEPHYL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------------- */

/* Other values are passed on from the DSP runtime, the networks or the GPU driver. The log
 * says why an image or a camera value was refused. */
enum {
  QEN_ZEPHYL_OK = 0,
  QEN_ZEPHYL_ERR_NOTHING_TO_DO = 1, /* there was nothing to release, or no frame to choose from */
  QEN_ZEPHYL_ERR_ARGUMENT = 2,
  QEN_ZEPHYL_ERR_UNSUPPORTED = 3,
  QEN_ZEPHYL_ERR_MEMORY = 4,
  QEN_ZEPHYL_ERR_STATE = 5, /* the call order above was not kept */
  MERR_USER_CANCEL = 6,     /* the callback cancelled the capture */

  QEN_ZEPHYL_ERR_BYPASS = 0x10001,        /* the bypass property is set; nothing was done */
  QEN_ZEPHYL_ERR_ISP_GAIN = 0x10001,      /* frames of one EV differ in ISP gain, */
  QEN_ZEPHYL_ERR_SENSOR_GAIN = 0x10002,   /* in sensor gain, */
  QEN_ZEPHYL_ERR_SHUTTER = 0x10003,       /* or in shutter time, by more than a quarter */
  QEN_ZEPHYL_ERR_EXPOSURE = 0x10004,      /* shutter x gains does not follow the EVs */
  QEN_ZEPHYL_ERR_TOO_FEW_FRAMES = 0x10005 /* fewer than QEN_ZEPHYL_MIN_FRAMES */
};

/* ---- Constants ---------------------------------------------------------------------------- */

enum {
  QEN_ZEPHYL_MIN_FRAMES = 6,
  QEN_ZEPHYL_MAX_FRAMES = 20,
  QEN_ZEPHYL_MAX_FACES = 4, /* further faces are ignored */

  /* A lens-shading channel is a row-major grid over the whole frame, corner to corner. */
  QEN_ZEPHYL_LSC_WIDTH = 17,
  QEN_ZEPHYL_LSC_HEIGHT = 13,
  QEN_ZEPHYL_LSC_CAPACITY = 1024
};

/* A camera mode names a sensor's tuning; any positive number is accepted. This one has the neural
 * denoisers and the built-in effect tables. */
enum { QEN_ZEPHYL_CAMERA_MODE_NIGHT = 1533 };

enum {
  QEN_ZEPHYL_CAMERA_STATE_TRIPOD = 1, /* refused by QEN_ZEPHYL_Init */
  /* Three EV levels, fused as exposure brackets. */
  QEN_ZEPHYL_CAMERA_STATE_BRACKETS = 2,
  /* Two or three EV levels, merged into one linear image and tone-mapped. For QEN_ZEPHYL_Init only:
   * the frames of such an instance carry state 2 or 5. */
  QEN_ZEPHYL_CAMERA_STATE_LINEAR = 3,
  /* The same without the neural denoisers. */
  QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE = 5
};

/* How closely the frames of one EV must agree. */
enum {
  QEN_ZEPHYL_INPUT_MODE_STRICT = 0,  /* in shutter time, sensor gain and ISP gain, each */
  QEN_ZEPHYL_INPUT_MODE_EXPOSURE = 1 /* only in the product of the three */
};

#define QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER 0xACFA534Eu

/* ---- Images ------------------------------------------------------------------------------- */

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
enum {
  OVRA_PAF_RAW10 = 0xD09,
  OVRA_PAF_RAW12 = 0xD11,
  OVRA_PAF_RAW14 = 0xD41,
  OVRA_PAF_RAW16 = 0xD21
};

/* ---- Records ------------------------------------------------------------------------------ */

/* A set of images. QEN_ZEPHYL_GetBaseFrameIndexV3 takes a whole burst in one record; everywhere
 * else the image is in slot 0. An output record has ImgNum 1. */
typedef struct InputInfo {
  int32_t i32CameraState; /* of the burst: 1, 2 or 5 */
  int32_t nCurIndex;      /* where this frame stands in the burst, 0 .. ImgNum - 1 */
  int32_t ImgNum;         /* frames in the burst */
  OvraImage InputImages[QEN_ZEPHYL_MAX_FRAMES];
  float InputImagesEV[QEN_ZEPHYL_MAX_FRAMES]; /* nominal, in stops; the fraction is dropped */
  int32_t i32InputFd[QEN_ZEPHYL_MAX_FRAMES];  /* of a buffer shared with the DSP, else -1 */
} InputInfo;

/* What the camera knows about one frame. "By position" is the order of the 2 x 2 Bayer cell: top
 * left, top right, bottom left, bottom right. Gains are linear factors. */
typedef struct RawInfo {
  uint32_t reserved0;
  uint8_t reserved1[80];
  uint32_t reserved2[4];
  /* By position, in sample values. 0 stands for 64, 256 or 1024 at 10, 12 or 14 bits. */
  int32_t lBlackLevel[4];
  float fWbGains[4]; /* by position */
  float fShutter;    /* exposure time, in the same unit for all frames (milliseconds) */
  float fSensorGain; /* analogue; already in the samples */
  float fIspGain;    /* digital; the library applies it */
  float fTotalGain;  /* fSensorGain x fIspGain */
  int32_t lLuxIndex; /* grows as the scene gets darker; a night scene has about 400 */
  int32_t lExpIndex;
  float fAdrcGain;
  /* Nonzero: correct lens shading. A burst with shading off must have black level 0, which only
   * the 16-bit formats can express. */
  int64_t bEnableLSC;
  int32_t nLscChannelLength[4]; /* entries in use: 221 */
  /* R, Gr, Gb, B. A first entry below 0.1 marks an empty table, which is read as all 1.0. A burst
   * uses the table of its frame 0. */
  float fLensShadingTable[4][QEN_ZEPHYL_LSC_CAPACITY];
} RawInfo;

typedef struct SrcFaceInfo {
  int32_t i32FaceNum;
  /* In pixels of the RAW frame. If one reaches outside the frame, all are ignored. One smaller
   * than 4 x 4 gets no face mask. */
  const OvraRect* pFaceRects;
  int32_t i32FaceOrientation; /* 0, 90, 180 or 270 degrees, or the codes 1, 2, 4, 8 for them */
} SrcFaceInfo;

typedef struct CameraInfo {
  /* Nine values, row by row, from white-balanced camera RGB to output RGB. Null: identity. */
  const float* pCCM;
} CameraInfo;

/* The look of the picture, in place of the built-in tuning. */
typedef struct OuterEffectParam {
  uint32_t i32MagicNumber; /* ignored unless QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER */
  uint32_t reserved[2];
  int32_t lBrightness; /* these five: -100 .. 100, 0 is neutral */
  int32_t lCurveShadow;
  int32_t lCurveMid;
  int32_t lCurveHighlight;
  int32_t lCurveContrast;
  int32_t lToneContrast;    /* local tone mapping: contrast, 0 .. 100, */
  int32_t lToneLength;      /* and lift of the shadows; both 0 switches it off */
  int32_t lPurelux;         /* share of the neural denoising that is kept, 0 .. 100: overall, */
  int32_t lPureluxPortrait; /* on people, */
  int32_t lPureluxFace;     /* and on faces */
  int32_t lSharpness;
  int32_t lEVBase; /* how far dark areas are brightened, in hundredths of a stop */
} OuterEffectParam;

/* Asked at several points of a capture, as callback(0, 0, pUserData), and not always on the calling
 * thread. 0 continues; MERR_USER_CANCEL ends the capture with that code. */
typedef long (*ProcessCallback)(long, long, void* pUserData);

/* What pUserData must begin with when it is not null. */
typedef struct ProcessUserData {
  void* pContext; /* the first two fields are the caller's own */
  void* lreserved0;
  /* If not null, it is pointed at the base frame's index (an int32_t, valid as long as the
   * instance) before the first callback. */
  void* lreserved1;
} ProcessUserData;

/* The version of the library or of one of its components. */
typedef struct ComponentVersion {
  int64_t major, minor, build, revision;
  const char* version;
  const char* date;
  const char* notice;
} ComponentVersion;

/* ---- Functions ---------------------------------------------------------------------------- */

/* A static record; never null. */
QEN_ZEPHYL_API const ComponentVersion* QEN_ZEPHYL_GetVersion(void);

/* Sets the log level: 0 is quiet, 1 or more logs every call. Everything the library needs is built
 * in, so pBin is ignored. Returns 0. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_LoadBin(void* pBin, int32_t logLevel);

/* Creates an instance for frames of width x height pixels (both even, at most 16384) and sets the
 * log level. Set *phHandle to null first: if it is not null after a failure, pass it to
 * QEN_ZEPHYL_Uninit all the same. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_Init(void** phHandle, int32_t cameraMode, int32_t cameraState,
                                       int32_t width, int32_t height, int32_t logLevel);

/* Makes the instance ready for bursts, and sets the input mode back to strict. This is the slow
 * part of starting up. A failure leaves the instance as QEN_ZEPHYL_Init made it. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_PreProcess(void* hHandle);

/* One of QEN_ZEPHYL_INPUT_MODE_*. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_SetInputMode(void* hHandle, int32_t i32InputMode);

/* Makes slot 0 of pInputInfo frame nCurIndex of the burst. Frames may come in any order; a frame
 * added again replaces the earlier one. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_AddOneInputInfo(void* hHandle, const RawInfo* pRawInfo,
                                                  const InputInfo* pInputInfo);

/* Develops the burst into slot 0 of pResultInfo.
 *
 * The burst has 6 to 20 frames of the instance's size and of one Bayer pattern, in three EV levels
 * (the linear states also take two), at least two frames of them in the brightest. A typical one is
 * -4, -2, -2, 0, 0, 0, 0, 0.
 *
 *   pFaceInfo    may be null
 *   pEffect      may be null: the built-in tuning
 *   sceneMode    0; 5 asks for more sharpness
 *   pOutImgRect  receives left, top, right, bottom of the part of the picture that every frame
 *                covers; crop to it
 *   callback     may be null
 *   pUserData    null or a record that begins like ProcessUserData
 *   i32EVoffset  exposure compensation in sixths of a stop
 *   rotation     of the device: 0, 90, 180 or 270 degrees
 *   refIndex     the base frame, one of the brightest level, or -1 to take the sharpest
 *
 * Unusable arguments are refused before any buffer is changed. If the burst turns out unusable
 * later (its EV levels, a base frame of the wrong level, a cancel at the first callback), the
 * output holds one frame developed alone, and the result is still the error. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_Process(void* hHandle, const SrcFaceInfo* pFaceInfo,
                                          const CameraInfo* pCameraInfo, InputInfo* pResultInfo,
                                          const OuterEffectParam* pEffect, int32_t sceneMode,
                                          int32_t pOutImgRect[4], ProcessCallback callback,
                                          void* pUserData, int32_t i32EVoffset, int32_t rotation,
                                          int32_t refIndex);

/* Develops one frame, without denoising or tone mapping: black level, gains, lens shading,
 * demosaic, colour matrix and output curve. The frame need not have the instance's size. Input it
 * cannot use (format, planes, sizes, pitches, gains, lens-shading entries) is refused with
 * QEN_ZEPHYL_ERR_ARGUMENT before any buffer is changed; the log says why. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_CorrectImage(void* hHandle, const RawInfo* pRawInfo,
                                               const CameraInfo* pCameraInfo,
                                               const InputInfo* pInputInfo, InputInfo* pResultInfo);

/* Tells which frame QEN_ZEPHYL_Process would take as its base, without changing any frame.
 * pInputInfo holds the whole burst and pRawInfoList one record for each frame; pFaceInfo must not
 * be null. *nDeleteNumber (optional) receives 0: no frame is proposed for deletion. The remaining
 * arguments are only logged. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_GetBaseFrameIndexV3(
    const InputInfo* pInputInfo, const RawInfo* pRawInfoList, const SrcFaceInfo* pFaceInfo,
    int32_t sceneMode, int32_t i32InputMode, int32_t* pi32RefIndex, int32_t cameraFocus,
    int32_t cameraMode, int32_t cameraState, int32_t* nDeleteNumber, void* deleteInputList,
    void* pGRFAlgParam);

/* Superseded by QEN_ZEPHYL_GetBaseFrameIndexV3. Returns QEN_ZEPHYL_ERR_UNSUPPORTED. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_GetBaseFrameIndex(void);

/* Releases what QEN_ZEPHYL_PreProcess made; that may be called again afterwards. Returns
 * QEN_ZEPHYL_ERR_NOTHING_TO_DO if there was nothing to release. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_PostProcess(void* hHandle);

/* Destroys the instance and sets *phHandle to null. */
QEN_ZEPHYL_API int64_t QEN_ZEPHYL_Uninit(void** phHandle);

#ifdef __cplusplus
}
#endif

#endif /* ZEPHYL_ZEPHYL_H_ */

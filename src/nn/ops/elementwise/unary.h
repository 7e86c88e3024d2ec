// The activation operators: one function applied to every element of one tensor (the functions
// are in unary_function.h). Besides them, layer classes of unary kinds that no back end computes,
// kept for their shape rules.
//
// Params: prelu its slopes, one for each channel (f32 for float tensors, Q-shift multipliers for
// 8-bit ones); clamp its upper and then its lower bounds, one for each channel.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/elementwise/unary_function.h"

namespace zephyl::nn {

// The output takes all five dims of the input, or only N, C, H and W.
enum class DimsKept : uint8_t { kAll, kNchw };

template <DimsKept Kept>
Result copyUnaryDims(const LayerView& op) {
  return Kept == DimsKept::kAll ? copyDims(op) : copyNchw(op);
}

struct QenN_ReluLayer {
  static constexpr ClassId kClassId = 0x05;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kRelu;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  std::array<uint32_t, 11> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_ReluLayer) == 76);

struct QenN_PReluLayer {
  static constexpr ClassId kClassId = 0x31;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPrelu;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  int32_t positive = 0;  // 8-bit: the factor of inputs above the zero point, over 2^shift
  int32_t shift = 0;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_PReluLayer) == 72);
QENN_ASSERT_OFFSET(QenN_PReluLayer, shift, 36);

// Sigmoid and tanh: an 8-bit tensor maps each input byte through the layer's table, which the
// model fills.
struct QenN_SigmoidLayer {
  static constexpr ClassId kClassId = 0x26;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSigmoid;

  QenN_Layer base;
  std::array<uint8_t, 256> table{};
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_SigmoidLayer) == 320);

struct QenN_TanhLayer {
  static constexpr ClassId kClassId = 0x126;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kTanh;

  QenN_Layer base;
  std::array<uint8_t, 256> table{};
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_TanhLayer) == 320);

struct QenN_Relu6Layer {
  static constexpr ClassId kClassId = 0xCC;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kRelu6;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  std::array<uint32_t, 11> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_Relu6Layer) == 76);

// Further outputs keep their sizes: only the first is written.
struct QenN_ClampLayer {
  static constexpr ClassId kClassId = 0x129;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kClamp;
  static constexpr Count kOutputs = Count::atLeast(1);
  enum Param : int { kUpper, kLower };

  QenN_Layer base;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_ClampLayer) == 64);

struct QenN_HardSwishLayer {
  static constexpr ClassId kClassId = 0x157;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kHardSwish;

  QenN_Layer base;
  int32_t scale = 0;  // 8-bit: A, G and t of ByteHardSwish
  int32_t gate = 0;
  int32_t shift = 0;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_HardSwishLayer) == 76);

struct QenN_EluLayer {
  static constexpr ClassId kClassId = 0x36A;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kElu;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  float alpha = 0.0F;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_EluLayer) == 68);

struct QenN_HardSigmoidLayer {
  static constexpr ClassId kClassId = 0x3CE;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kHardSigmoid;

  QenN_Layer base;
  float alpha = 0.0F;
  float beta = 0.0F;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_HardSigmoidLayer) == 72);

// Unary kinds that an image may hold but that nothing computes. Their words are zero unless
// `First` says otherwise.
template <ClassId Id, QenN_LayerCode Code, uint32_t Bytes, DimsKept Kept, bool InPlace = false,
          uint32_t First = 0>
struct QenN_UnaryShapeLayer {
  static constexpr ClassId kClassId = Id;
  static constexpr QenN_LayerCode kCode = Code;
  static constexpr bool kInPlace = InPlace;

  QenN_Layer base;
  uint32_t first = First;
  std::array<uint32_t, (Bytes - 36) / 4> reserved{};

  static Result inferShape(const LayerView& op) { return copyUnaryDims<Kept>(op); }
};

constexpr uint32_t kOneAsBits = 0x3F800000;  // 1.0F
using QenN_UnaryInplace24Layer =
    QenN_UnaryShapeLayer<0x79, QenN_LayerCode::kUnaryInplace24, 68, DimsKept::kNchw, true>;
using QenN_Unary31Layer = QenN_UnaryShapeLayer<0xB7, QenN_LayerCode::kUnary31, 64, DimsKept::kNchw>;
using QenN_Unary5d39Layer =
    QenN_UnaryShapeLayer<0xF0, QenN_LayerCode::kUnary5d39, 80, DimsKept::kAll>;
using QenN_Unary49Layer =
    QenN_UnaryShapeLayer<0x139, QenN_LayerCode::kUnary49, 64, DimsKept::kNchw>;
using QenN_Unary53Layer =
    QenN_UnaryShapeLayer<0x17C, QenN_LayerCode::kUnary53, 72, DimsKept::kNchw>;
using QenN_Unary5d62Layer =
    QenN_UnaryShapeLayer<0x244, QenN_LayerCode::kUnary5d62, 84, DimsKept::kAll, false, 5>;
using QenN_Unary5d72Layer =
    QenN_UnaryShapeLayer<0x289, QenN_LayerCode::kUnary5d72, 72, DimsKept::kAll, false, kOneAsBits>;
using QenN_Unary5d106Layer =
    QenN_UnaryShapeLayer<0x349, QenN_LayerCode::kUnary5d106, 64, DimsKept::kAll>;
using QenN_Unary5d115Layer =
    QenN_UnaryShapeLayer<0x38A, QenN_LayerCode::kUnary5d115, 84, DimsKept::kAll>;
using QenN_Unary5d127Layer =
    QenN_UnaryShapeLayer<0x3EF, QenN_LayerCode::kUnary5d127, 68, DimsKept::kAll>;
static_assert(sizeof(QenN_Unary5d62Layer) == 84 && sizeof(QenN_Unary31Layer) == 64);
// The element-wise family's table names three of these classes as follows.
using unary_31 = QenN_Unary31Layer;
using unary_53 = QenN_Unary53Layer;
using unary5d_115 = QenN_Unary5d115Layer;

// CPU OpEnvs. All of them walk the batch, check that input and output agree, and apply the
// function plane by plane (float) or row by row (8-bit).

struct QenN_ReluCpuEnv {
  static constexpr ClassId kClassId = 0x6F;
  using Layer = QenN_ReluLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ReluCpuEnv) == 36);

struct QenN_PReluCpuEnv {
  static constexpr ClassId kClassId = 0x101;
  using Layer = QenN_PReluLayer;
  static constexpr char kTypeError[] = "Error: Unsupported Data Type in PReLU.";

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
  // 2 unless param 0 holds a slope for every channel, or one for all: floats for a float
  // output, 32-bit words for an 8-bit one.
  static Result reach(const Op<Layer>& op);
};
static_assert(sizeof(QenN_PReluCpuEnv) == 4);

struct QenN_Relu6CpuEnv {
  static constexpr ClassId kClassId = 0x105;
  using Layer = QenN_Relu6Layer;

  ClassTag tag;
  std::array<uint32_t, 9> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
};
static_assert(sizeof(QenN_Relu6CpuEnv) == 40);

struct QenN_SigmoidCpuEnv {
  static constexpr ClassId kClassId = 0x102;
  using Layer = QenN_SigmoidLayer;
  static constexpr char kTypeError[] = "Error: Unsupported Data type in Sigmoid.";

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SigmoidCpuEnv) == 4);

// Any type but float and bytes answers kBadArgument with its own line.
struct QenN_TanhCpuEnv {
  static constexpr ClassId kClassId = 0x268;
  using Layer = QenN_TanhLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_TanhCpuEnv) == 36);

struct QenN_HardSwishCpuEnv {
  static constexpr ClassId kClassId = 0x26D;
  using Layer = QenN_HardSwishLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported data type in HardSwish.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_HardSwishCpuEnv) == 36);

struct QenN_HardSigmoidCpuEnv {
  static constexpr ClassId kClassId = 0x3D0;
  using Layer = QenN_HardSigmoidLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported data type in HardSigmoid (Neon).";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
};
static_assert(sizeof(QenN_HardSigmoidCpuEnv) == 36);

// The upper bounds must be a vector; both hold a value for every channel.
struct QenN_ClampCpuEnv {
  static constexpr ClassId kClassId = 0x26E;
  using Layer = QenN_ClampLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported data type in Clamp.";

  ClassTag tag;
  std::array<uint32_t, 9> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result reach(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ClampCpuEnv) == 40);

// OpenCL OpEnvs: one kernel, whose name the function's row gives. `bound` is the relu kernel's
// upper limit; the other kernels do not read it.
template <ClassId Id, class LayerT, UnaryFunction Function>
struct QenN_UnaryOclEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerT;
  static constexpr std::string_view kKernel = unaryRow(Function).program;

  ClassTag tag;
  OclStep kernel;
  float bound = kNoLimit;
  std::array<uint32_t, 31> reserved{};

  Result prepare(const Op<Layer>& op);
};

using QenN_ReluOclEnv = QenN_UnaryOclEnv<0x11C, QenN_ReluLayer, UnaryFunction::kRelu>;
using QenN_ReluOclEnv2 = QenN_UnaryOclEnv<0x80, QenN_ReluLayer, UnaryFunction::kRelu>;
using QenN_PReluOclEnv = QenN_UnaryOclEnv<0x11A, QenN_PReluLayer, UnaryFunction::kPrelu>;
using QenN_SigmoidOclEnv = QenN_UnaryOclEnv<0x121, QenN_SigmoidLayer, UnaryFunction::kSigmoid>;
using QenN_TanhOclEnv = QenN_UnaryOclEnv<0x128, QenN_TanhLayer, UnaryFunction::kTanh>;
using QenN_HardSwishOclEnv =
    QenN_UnaryOclEnv<0x1D5, QenN_HardSwishLayer, UnaryFunction::kHardSwish>;
using QenN_HardSigmoidOclEnv =
    QenN_UnaryOclEnv<0x410, QenN_HardSigmoidLayer, UnaryFunction::kHardSigmoid>;
using QenN_EluOclEnv = QenN_UnaryOclEnv<0x36C, QenN_EluLayer, UnaryFunction::kElu>;
using QenN_ClampOclEnv = QenN_UnaryOclEnv<0x12D, QenN_ClampLayer, UnaryFunction::kClamp>;
static_assert(sizeof(QenN_ReluOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_ReluOclEnv, bound, 76);

}  // namespace zephyl::nn

// The skeleton of Vulkan operators. An operator names its shader and bindings, and its prepare
// gives the tensors, the push words and the extent:
//
//   struct QenN_SomeVkEnv {
//     static constexpr ClassId kClassId = 0x25d;
//     using Layer = QenN_SomeLayer;
//     static constexpr char kShader[] = "some";
//     static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn, ...};
//
//     ClassTag tag;
//     VkStep step;
//     ...                                          // stored fields
//
//     Result init(const Op<Layer>& op);            // optional: checks, params
//     static VulkanSize localRequest(const Op<Layer>& op);  // optional: a local size to limit
//     Result prepare(const Op<Layer>& op);         // VkArguments(step, op.net).tensors(...)...
//   };
//
// kVkEnvClass<Env> is the descriptor. Its init checks the types (float or half, or 8-bit codes for
// an Env that declares `static constexpr bool kCodes = true`, the same all through), runs the
// struct's init and creates the pipeline for the runtime's mode, with the step's stored local size
// or, while it has none, the Env's request within the device's limits or else one chosen for the
// output's extent. Prepare records into the net's
// command buffer; forward has nothing to do, since the Input's forward runs the whole recording.
// Uninit destroys the pipeline and calls the struct's uninit. An Env's forward, if it has one,
// runs after the recording did.
#pragma once

#include <array>
#include <bit>
#include <initializer_list>
#include <span>
#include <string_view>

#include "nn/core/op_env_class.h"
#include "nn/gpu/vulkan/pipeline.h"
#include "nn/gpu/vulkan/shader_table.h"
#include "nn/gpu/vulkan/transfer.h"

namespace zephyl::nn {

// One pipeline of an OpEnv, as it is stored, with the local size that it dispatches with: kept
// once set, so that a net image may carry its own; a zero word lets create compute all three.
struct VkStep {
  Unaligned<VulkanPipeline*> pipeline;
  std::array<uint16_t, 3> local{};  // sixteen bits hold the work-group sizes of any device
  uint16_t reserved = 0;

  // kUnavailable when the variant is missing. The local size computed is `request` within the
  // device's limits.
  Result create(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                std::span<const VulkanBinding> bindings, VulkanSize request = kDefaultLocal);
  // The same with the shader's specialisation options, in the order of its constant ids.
  Result create(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                std::span<const uint32_t> options, std::span<const VulkanBinding> bindings,
                VulkanSize request = kDefaultLocal);
  // The same with a local size computed for a dispatch over `global` invocations.
  Result createOver(const QenN_Net& net, std::string_view shader, QenN_DataType type,
                    std::span<const VulkanBinding> bindings, VulkanSize global);
  void destroy();

  // The stored local size, or none while a word is zero.
  bool hasLocal() const { return local[0] != 0 && local[1] != 0 && local[2] != 0; }
  VulkanSize storedLocal() const { return {local[0], local[1], local[2]}; }

  static constexpr VulkanSize kDefaultLocal = {8, 8, 1};

 private:
  Result make(const QenN_Net& net, std::string_view shader, QenN_DataType type,
              std::span<const uint32_t> options, std::span<const VulkanBinding> bindings,
              VulkanSize computed);
};
static_assert(sizeof(VkStep) == 16);
QENN_ASSERT_OFFSET(VkStep, local, 8);

// The pipeline is run time's; the local size stays, as a net image may carry its own.
inline void clearRunWord(VkStep& step) { step.pipeline = nullptr; }

// A pipeline of the shader variant for the runtime's mode and `type`, with its specialisation
// options in the order of their constant ids, into `held` (whatever it held is destroyed first):
// for OpEnvs that store their pipelines in a layout of their own. kUnavailable when the variant is
// missing.
Result vulkanCreateHeldPipeline(Unaligned<VulkanPipeline*>& held, const QenN_Net& net,
                                std::string_view shader, QenN_DataType type,
                                std::span<const uint32_t> options,
                                std::span<const VulkanBinding> bindings, VulkanSize local);
void vulkanDestroyHeldPipeline(Unaligned<VulkanPipeline*>& held);

// The device object of an engine tensor, or null.
inline VulkanTensor* vulkanTensorOf(const QenN_Tensor& tensor) {
  return tensor.dataAs<VulkanTensor>();
}
inline VulkanTensor* vulkanTensorOf(const QenN_Tensor* tensor) {
  return tensor != nullptr ? vulkanTensorOf(*tensor) : nullptr;
}

// Makes the device buffer of param `index` from `texels` packed texels of the output's type in the
// param block, and keeps it in the param's data field. kBadArgument for a missing param or one
// whose texels would run past the end of the param block. The buffer is device-local, made by the
// weights layout as one run (see vulkanUploadTexels), and a storage buffer in both modes: for a
// shader that binds its param as VulkanBinding::kParam. The by-layout forms below serve shaders
// that read their params where they lie in either mode.
Result vulkanUploadParam(const LayerView& op, int index, int64_t texels);

// Params that cross once into device-local memory by their layout (images in image mode, bound
// as VulkanBinding::kParamByLayout and read with the shaders' PARAM_AT), of the param's own type,
// marked constant. kBadArgument for a missing param or one whose bytes would run past the end of
// the param block, kNoMemory when the device refuses.
//
// Param `index` made by `layout` over `shape`.
Result vulkanUploadParamByLayout(const LayerView& op, int index, const VulkanParamShape& shape,
                                 Layout layout);
// A vector of one value for each of `channels` channels (as a run of rows, padded with zeros,
// where one row of an image cannot hold them).
Result vulkanUploadChannels(const LayerView& op, int index, int channels);
// Whether such a vector serves `channels` channels at prepare: the values that the param holds,
// and what its device copy has room for, must cover them. A reshape since init may ask for more.
Result vulkanCheckUploadedChannels(const QenN_Tensor* param, int64_t channels);
// `texels` packed float or half texels that no single layout describes as they lie, carried by the
// weights layout as one run: four texels across, up to kVulkanParamRows down and as many slices as
// the rest takes, the last padded with zeros.
Result vulkanUploadTexels(const LayerView& op, int index, int64_t texels);
// The same for the param's first `bytes`, of any type, as rows of 16 elements (four texels of
// float or half, one block of 16 codes of 8-bit weights).
Result vulkanUploadRun(const LayerView& op, int index, uint64_t bytes);
inline constexpr int kVulkanParamRows = 4096;  // within any device's 3-D image limit
// `elements` values of a table that a shader reads value by value or word by word, which the
// texels of an image cannot serve: a device-local buffer in both modes, by the vector layout (so
// with room for four values each, zeros past the last), bound as VulkanBinding::kParam.
Result vulkanUploadTable(const LayerView& op, int index, int64_t elements);

// Whether `bytes` from the stored offset of `param` lie inside the net's param block.
bool vulkanParamFits(const QenN_Net& net, const QenN_Tensor& param, uint64_t bytes);

// The texel extent of an activation of these dims: W, H and N D ceil(C / 4).
VulkanSize vulkanExtentOf(const Dims& dims);

// Dispatch words that a net image may store beside an OpEnv's pipelines: the extent, in
// invocations, that a flag asks to keep. One short of the tensors on any axis would leave outputs
// or statistics unwritten, so the dispatch reaches at least `needed`; every shader tests its
// invocations against its push words, so a wider one only runs idle ones, and one past the
// device's group counts is refused where it is recorded. The stored words stay as they are.
VulkanSize vulkanKeptExtent(bool kept, VulkanSize stored, VulkanSize needed);
inline VulkanSize vulkanSizeOf(const std::array<uint32_t, 3>& words) {
  return {words[0], words[1], words[2]};
}
// A pass whose work-groups each reduce one slice (their z) must be one invocation deep: deeper
// ones would sum several slices together and leave others unwritten. kBadArgument otherwise.
Result vulkanCheckSliceGroups(const VulkanPipeline* pipeline);
// A size worked out in 64 bits from stored words, as a push word: kBadArgument past an int32.
Result vulkanPushWord(int64_t value, int32_t& word);

// Gathers a dispatch in one expression; over() records it. A refused argument is reported there.
class VkArguments {
 public:
  explicit VkArguments(VkStep& step) : pipeline_(step.pipeline.get()) {}
  explicit VkArguments(VulkanPipeline* pipeline) : pipeline_(pipeline) {}

  VkArguments& tensors(std::initializer_list<VulkanTensor*> tensors);

  template <size_t Count>
  VkArguments& words(const std::array<int32_t, Count>& values) {
    for (const int32_t value : values) push(static_cast<uint32_t>(value));
    return *this;
  }
  template <size_t Count>
  VkArguments& floats(const std::array<float, Count>& values) {
    for (const float value : values) push(std::bit_cast<uint32_t>(value));
    return *this;
  }

  Result over(VulkanSize global);
  Result over(const QenN_Tensor& tensor) { return over(vulkanExtentOf(tensor.dims)); }

 private:
  void push(uint32_t word);

  VulkanPipeline* pipeline_;
  std::array<VulkanTensor*, kVulkanMaxBindings> tensors_{};
  uint32_t tensorCount_ = 0;
  std::array<uint32_t, kVulkanPushBytes / 4> words_{};
  uint32_t wordCount_ = 0;
  bool refused_ = false;
};

namespace detail {

Result checkVulkanTypes(const LayerView& op, bool codes);

template <class Env>
constexpr bool takesCodes() {
  if constexpr (requires { Env::kCodes; }) return Env::kCodes;
  return false;
}

// An Env whose tensors are not all of one type checks them itself (`static Result checkTypes(op)`);
// one whose program depends on the layer names it (`static std::string_view shaderFor(op)`).
template <class Env>
Result checkVkEnvTypes(const OpOf<Env>& op) {
  if constexpr (requires { Env::checkTypes(op); }) {
    return Env::checkTypes(op);
  } else {
    return checkVulkanTypes(op, takesCodes<Env>());
  }
}

template <class Env>
std::string_view vkEnvShader(const OpOf<Env>& op) {
  if constexpr (requires { Env::shaderFor(op); }) {
    return Env::shaderFor(op);
  } else {
    return Env::kShader;
  }
}

template <class Env>
Result initVkEnv(Env& env, const OpOf<Env>& op) {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  QENN_TRY(checkVkEnvTypes<Env>(op));
  if constexpr (requires { &Env::init; }) QENN_TRY(env.init(op));
  // An Env may ask for a local size of its own; otherwise it suits the output's extent. One whose
  // shader takes specialisation constants gives them (`static std::array<uint32_t, K>
  // optionsFor(op)`, in the order of their ids) beside its request.
  if constexpr (requires { Env::optionsFor(op); }) {
    const auto options = Env::optionsFor(op);
    return env.step.create(op.net, vkEnvShader<Env>(op), op.output().dataType,
                           std::span<const uint32_t>(options), Env::kBindings,
                           Env::localRequest(op));
  } else if constexpr (requires { Env::localRequest(op); }) {
    return env.step.create(op.net, vkEnvShader<Env>(op), op.output().dataType, Env::kBindings,
                           Env::localRequest(op));
  } else {
    return env.step.createOver(op.net, vkEnvShader<Env>(op), op.output().dataType, Env::kBindings,
                               vulkanExtentOf(op.output().dims));
  }
}

template <class Env>
void uninitVkEnv(Env& env, const OpOf<Env>& op) {
  env.step.destroy();
  if constexpr (requires { &Env::uninit; }) env.uninit(op);
}

template <class Env>
void clearVkEnvRunWords(QenN_Net& /*net*/, void* object) {
  Env& env = *static_cast<Env*>(object);
  clearRunWord(env.step);
  clearOwnRunWords(env);
}

template <class Env>
constexpr OpEnvClass vkEnvClass() {
  OpEnvClass result = opEnvClass<Env>();
  result.init = envSlot<Env, initVkEnv<Env>>;
  result.uninit = envSlot<Env, uninitVkEnv<Env>>;
  result.clearRunWords = clearVkEnvRunWords<Env>;
  // The Input's forward runs the whole recording; an Env's own forward only looks at what it did.
  if constexpr (!requires { &Env::forward; }) result.forward = QenN_DefaultMethod;
  return result;
}

}  // namespace detail

template <class Env>
inline constexpr OpEnvClass kVkEnvClass = detail::vkEnvClass<Env>();

}  // namespace zephyl::nn

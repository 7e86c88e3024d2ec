// An external sub-net layer on the CPU, against the HTP wrapper's double, which runs the sub-net
// on this engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dsp/model_container.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/quant.h"
#include "nn/core/options.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/failing_allocation.h"
#include "nn/ops/quant/external_blob.h"
#include "nn/ops/quant/external_runtime.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::ExternalSubnet;

constexpr Dims kSize{1, 3, 4, 5};  // planes of 20: the engine's planar form is dense

// The sub-net: a scale of each channel.
writer::Graph subnet() {
  return graphOf(writer::Scale{.scale = randomValues(kSize.c, 4), .bias = randomValues(3, 5)},
                 {kSize});
}

// How the runtime takes the sub-net: as its two blocks, each length before it (the wrapped and
// the session runtimes' doubles), or as the HTP runtime's container of planar bindings.
enum class Carried { kBlocks, kContainer };

// A blob of one input and one output whose model is the sub-net.
std::vector<std::byte> blobOf(const writer::Model& model, Carried carried = Carried::kBlocks,
                              uint32_t header = 12304, uint32_t height = 4) {
  QenN_ExtModelBlob head{};
  head.header = header;
  head.magic = QenN_ExtModelBlob::kMagic;
  head.level = 1;
  head.inputCount = head.outputCount = 1;
  std::strcpy(head.modelName, "sub");
  std::strcpy(head.sessionName, "net");
  head.modelOffset = sizeof head + 2 * sizeof(QenN_ExtTensorEntry);
  std::vector<std::byte> bytes(head.modelOffset);
  std::memcpy(bytes.data(), &head, sizeof head);
  for (int i = 0; i < 2; ++i) {
    QenN_ExtTensorEntry entry{};
    entry.type = 20;
    entry.shape = {1, height, 5, 3};  // batch, then the three words that the runtime takes
    std::strcpy(entry.name, i == 0 ? "image" : "scaled");
    std::memcpy(bytes.data() + sizeof head + i * sizeof entry, &entry, sizeof entry);
  }
  if (carried == Carried::kContainer) {
    ContainerContents contents;
    contents.image = {reinterpret_cast<const uint8_t*>(model.image.data()), model.image.size()};
    contents.params = {reinterpret_cast<const uint8_t*>(model.params.data()), model.params.size()};
    contents.planar = 1;
    const std::vector<uint8_t> container = writeContainer(contents, "sub-net");
    const auto* raw = reinterpret_cast<const std::byte*>(container.data());
    bytes.insert(bytes.end(), raw, raw + container.size());
    return bytes;
  }
  const uint32_t sizes[2] = {static_cast<uint32_t>(model.image.size()),
                             static_cast<uint32_t>(model.params.size())};
  const auto* raw = reinterpret_cast<const std::byte*>(sizes);
  bytes.insert(bytes.end(), raw, raw + sizeof sizes);
  bytes.insert(bytes.end(), model.image.begin(), model.image.end());
  bytes.insert(bytes.end(), model.params.begin(), model.params.end());
  return bytes;
}

std::vector<std::byte> htpBlobOf(const writer::Model& model) {
  return blobOf(model, Carried::kContainer);
}

writer::Graph outerNet(uint32_t type, std::vector<std::byte> blob, int layers = 1,
                       const Dims& size = kSize) {
  writer::Graph graph;
  writer::Value value = graph.input(size);
  for (int i = 0; i < layers; ++i) {
    value = graph.add(ExternalSubnet{type, blob, size}, value);
  }
  graph.output(value);
  return graph;
}

// A net made from copies of a model's blocks. Its workspace is not refilled between runs: the
// runtime's state lives there for the net's life.
class Outer {
 public:
  // `failing`: the allocation of the create that fails, counted from 1; 0 for none.
  explicit Outer(const writer::Graph& graph, uint32_t mode = 0, uint32_t runtimeIndex = 0,
                 int failing = 0)
      : Outer(writer::write(graph), mode, runtimeIndex, failing) {}
  // `optionBytes`: the size word of the option block, which a short block gives below 16.
  explicit Outer(writer::Model model, uint32_t mode = 0, uint32_t runtimeIndex = 0, int failing = 0,
                 uint32_t optionBytes = sizeof(QenN_DeviceOption))
      : model_(std::move(model)),
        workspace_(Kivo_Net_Query(model_.image.data(), kQueryWorkspaceSize), std::byte{0xFF}) {
    QenN_OptionBlock option{};
    option.head = {
        .size = optionBytes, .mode = mode, .runtimeIndex = runtimeIndex, .deviceIndex = 0};
    failNthAllocation(failing);
    created_ =
        Kivo_Net_Create(&net_, model_.image.data(), model_.image.size(), model_.params.data(),
                        model_.params.size(), workspace_.data(), workspace_.size(), &option);
    unfailed_ = failNthAllocation(0) > 0;
  }
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
  ~Outer() {
    if (created_ == Result::kOk) {
      EXPECT_EQ(Kivo_Net_Destroy(net_), Result::kOk);
    }
  }

  Result created() const { return created_; }
  // True when the create made fewer allocations than the one that was to fail.
  bool unfailed() const { return unfailed_; }

  Result run(const Array& input, std::vector<float>& output) {
    std::vector<float> values(input.values.begin(), input.values.end());
    output.assign(values.size(), NAN);
    Kivo_Net_SetInputData(net_, 0, values.data());
    Kivo_Net_SetOutputData(net_, 0, output.data());
    return Kivo_Net_Forward(net_, nullptr);
  }

  // The output asked for in another type than the runtime writes.
  Result runInto(const Array& input, QenN_DataType type, void* output) {
    std::vector<float> values(input.values.begin(), input.values.end());
    Kivo_Net_SetInputData(net_, 0, values.data());
    Kivo_Net_SetOutputDataType(net_, 0, type);
    Kivo_Net_SetOutputData(net_, 0, output);
    return Kivo_Net_Forward(net_, nullptr);
  }

 private:
  writer::Model model_;
  std::vector<std::byte> workspace_;
  QenN_Net* net_ = nullptr;
  Result created_ = Result::kOk;
  bool unfailed_ = false;
};

// The double as the runtime's library, for one test.
class WithDouble {
 public:
  WithDouble() { externalRuntimeNames().htp = HTP_DOUBLE; }
  WithDouble(const WithDouble&) = delete;
  WithDouble& operator=(const WithDouble&) = delete;
  ~WithDouble() {
    externalRuntimeNames() = {};
    EXPECT_EQ(live(), 0);
  }

  // Models that the double holds; 0 when it is not loaded.
  static int live() {
    void* library = dlopen(HTP_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return 0;
    const auto count = reinterpret_cast<int (*)()>(dlsym(library, "htp_double_live"));
    const int held = count ? count() : -1;
    dlclose(library);
    return held;
  }

  // The mode whose calls made the last model: 1, or 0 for every other mode.
  static int lastVariant() {
    void* library = dlopen(HTP_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return -1;
    const auto variant = reinterpret_cast<int (*)()>(dlsym(library, "htp_double_last_variant"));
    const int made = variant ? variant() : -1;
    dlclose(library);
    return made;
  }
};

TEST(ExternalRuntime, MatchesItsSubnetOnTheCpuInEitherMode) {
  const WithDouble runtime;
  const writer::Graph inner = subnet();
  const std::vector<Array> inputs = randomInputs(inner, 9);
  const std::vector<Array> expected = evaluate(inner, inputs);
  const std::vector<std::byte> blob = htpBlobOf(writer::write(inner));

  // Only mode 1 takes the second variant of the calls.
  for (const uint32_t mode : {0U, 1U, 2U}) {
    SCOPED_TRACE(mode);
    Outer net(outerNet(10, blob), mode);
    ASSERT_EQ(net.created(), Result::kOk);
    EXPECT_EQ(WithDouble::live(), 1);
    EXPECT_EQ(WithDouble::lastVariant(), mode == 1 ? 1 : 0);
    std::vector<float> output;
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(net.run(inputs[0], output), Result::kOk);
      for (size_t i = 0; i < output.size(); ++i) {
        EXPECT_NEAR(output[i], expected[0].values[i], 1e-5) << i;
      }
    }
  }
}

// The runtime's floats are copied as they are: a caller who asks for bytes gets a refusal, and
// its buffer, a quarter the size of those floats, is not written.
TEST(ExternalRuntime, AnOutputOfAnotherTypeIsRefusedUnwritten) {
  const WithDouble runtime;
  const writer::Graph inner = subnet();
  const std::vector<Array> inputs = randomInputs(inner, 9);
  Outer net(outerNet(10, htpBlobOf(writer::write(inner))));
  ASSERT_EQ(net.created(), Result::kOk);
  const std::vector<uint8_t> untouched(4 * inputs[0].values.size(), 0xEE);
  std::vector<uint8_t> output = untouched;
  EXPECT_EQ(net.runInto(inputs[0], QenN_DataType::kUint8, output.data()), Result::kUnsupported);
  EXPECT_EQ(output, untouched);
}

TEST(ExternalRuntime, AnswersWhatItCannotRun) {
  const WithDouble runtime;
  const std::vector<std::byte> blob = htpBlobOf(writer::write(subnet()));
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<std::byte> blob;
    Result created;
    Result forward;
    Dims size = kSize;
  };
  const std::vector<Case> cases = {
      {"unsupported types say so", 6, blob, Result::kOk, Result::kUnsupported},
      {"type 4 says so", 4, blob, Result::kOk, Result::kUnsupported},
      {"type 7 says so too", 7, blob, Result::kOk, Result::kUnsupported},
      {"type 0 writes nothing either", 0, blob, Result::kOk, Result::kUnsupported},
      {"type 2", 2, blob, Result::kOk, Result::kBadArgument},
      {"types above 10", 11, blob, Result::kOk, Result::kBadArgument},
      {"a runtime that is not here", 9, blob, Result::kOk, Result{11}},
      {"shape words past the tensor", 10,
       blobOf(writer::write(subnet()), Carried::kContainer, 12304, 5), Result::kOk,
       Result::kBadArgument},
      {"a small header word", 10, blobOf(writer::write(subnet()), Carried::kContainer, 12303),
       Result::kBadArgument, Result::kOk},
      // Each of the batch's items takes the three words' bytes: two of 5 rows pass 2 x 4 rows.
      {"a batch whose rows run past the tensor", 10,
       blobOf(writer::write(subnet()), Carried::kContainer, 12304, 5), Result::kOk,
       Result::kBadArgument, Dims{2, 3, 4, 5}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Outer net(outerNet(test.type, test.blob, 1, test.size));
    ASSERT_EQ(net.created(), test.created);
    EXPECT_EQ(WithDouble::live(), test.type == 10 && test.created == Result::kOk ? 1 : 0);
    if (test.created != Result::kOk) continue;
    std::vector<float> output;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.run(randomArray(test.size, 1), output), test.forward);
    const bool said =
        testing::internal::GetCapturedStdout().find("Don't support Layer") != std::string::npos;
    EXPECT_EQ(said, test.type == 4 || test.type == 6 || test.type == 7);
  }
}

TEST(ExternalRuntime, AnHtpRuntimeLackingEitherRunCannotRun) {
  externalRuntimeNames().htp = HTP_DOUBLE_WITHOUT_RUN;
  const std::vector<std::byte> blob = htpBlobOf(writer::write(subnet()));
  for (const uint32_t mode : {0U, 1U}) {
    SCOPED_TRACE(mode);
    Outer net(outerNet(10, blob), mode);
    ASSERT_EQ(net.created(), Result::kOk);
    std::vector<float> output;
    EXPECT_EQ(net.run(randomInputs(subnet())[0], output), Result{3});
  }
  externalRuntimeNames() = {};
}

TEST(ExternalRuntime, OnlyTheFirstLayerStartsAndEveryStateIsEmptied) {
  const WithDouble runtime;
  const std::vector<std::byte> blob = htpBlobOf(writer::write(subnet()));
  // The workspace holds 0xFF bytes before create: each layer's state must be emptied by its init,
  // or the second layer's forward and release would follow a wild pointer.
  Outer net(outerNet(10, blob, 2));
  ASSERT_EQ(net.created(), Result::kOk);
  EXPECT_EQ(WithDouble::live(), 1);
  std::vector<float> output;
  EXPECT_EQ(net.run(randomInputs(subnet())[0], output), Result{11});  // the second has no model
}

// A layer before the sub-net that its init refuses ends the create before the sub-net's init has
// emptied its state: the release that follows must leave the workspace's 0xFF bytes alone.
TEST(ExternalRuntime, ACreateThatFailsBeforeItsInitFreesNothingFromTheWorkspace) {
  const WithDouble runtime;
  writer::Graph graph;
  writer::Value value = graph.input(kSize);
  value = graph.add(writer::Convolution{.outputs = kSize.c,
                                        .kernel = {3, 3},
                                        .pads = {1, 1, 1, 1},
                                        .weights = randomValues(kSize.c * kSize.c * 9, 1)},
                    value);
  value = graph.add(ExternalSubnet{10, htpBlobOf(writer::write(subnet())), kSize}, value);
  graph.output(value);
  writer::Model model = writer::write(graph);
  storedOp<QenN_ConvLayer>(model).layer.param.pad_left = -1;
  const Outer net(std::move(model));
  EXPECT_EQ(net.created(), Result::kBadArgument);
  EXPECT_EQ(WithDouble::live(), 0);
}

// The wrapped runtime's double, found under the second of its names.
class WithWrapped {
 public:
  explicit WithWrapped(const std::string& variant = "")
      : path_(std::string(SNPE_DOUBLES) + "/libquendra_snpe" + variant + ".so") {
    externalRuntimeNames().wrappedRuntime = {"/nonexistent/library.so", path_.c_str(),
                                             "/nonexistent/library.so"};
  }
  WithWrapped(const WithWrapped&) = delete;
  WithWrapped& operator=(const WithWrapped&) = delete;
  ~WithWrapped() { externalRuntimeNames() = {}; }

  template <class Function>
  Function control(const char* name) const {
    void* library = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr);
    if (library == nullptr) return nullptr;
    auto* function = reinterpret_cast<Function>(dlsym(library, name));
    dlclose(library);
    return function;
  }

 private:
  std::string path_;
};

TEST(ExternalRuntime, TheWrappedRuntimeMatchesItsSubnetAndIsConfiguredInMode2) {
  const WithWrapped runtime;
  const writer::Graph inner = subnet();
  const std::vector<Array> inputs = randomInputs(inner, 2);
  const std::vector<Array> expected = evaluate(inner, inputs);
  Outer net(outerNet(9, blobOf(writer::write(inner))), 2, 3);
  ASSERT_EQ(net.created(), Result::kOk);
  EXPECT_EQ(runtime.control<int (*)()>("snpe_double_live")(), 1);
  EXPECT_EQ(runtime.control<int (*)()>("snpe_double_configured")(), 1);
  EXPECT_EQ(runtime.control<uint32_t (*)()>("snpe_double_runtime_code")(), 3U);  // index 3
  EXPECT_EQ(runtime.control<uint32_t (*)()>("snpe_double_input_type")(), 20U);   // the entry's word
  EXPECT_STREQ(runtime.control<const char* (*)()>("snpe_double_names")(), "sub: image -> scaled");
  std::vector<float> output;
  ASSERT_EQ(net.run(inputs[0], output), Result::kOk);
  for (size_t i = 0; i < output.size(); ++i) {
    EXPECT_NEAR(output[i], expected[0].values[i], 1e-5) << i;
  }
  // A level of 4 and above is taken as 1.
  std::vector<std::byte> levelled = blobOf(writer::write(inner));
  const uint32_t level = 7;
  std::memcpy(levelled.data() + offsetof(QenN_ExtModelBlob, level), &level, sizeof level);
  const Outer atLevel7(outerNet(9, levelled));
  ASSERT_EQ(atLevel7.created(), Result::kOk);
  EXPECT_EQ(runtime.control<uint32_t (*)()>("snpe_double_level")(), 1U);

  // A block too short for the mode and index words counts as none: the first runtime code, and
  // no configuring.
  const Outer shortBlock(writer::write(outerNet(9, blobOf(writer::write(inner)))), 2, 3, 0, 12);
  ASSERT_EQ(shortBlock.created(), Result::kOk);
  EXPECT_EQ(runtime.control<int (*)()>("snpe_double_configured")(), 1);
  EXPECT_EQ(runtime.control<uint32_t (*)()>("snpe_double_runtime_code")(), 1U);
}

TEST(ExternalRuntime, AWrappedRuntimeLackingAnEntryPointIsMissingOrCannotRun) {
  const std::vector<std::byte> blob = blobOf(writer::write(subnet()));
  struct Case {
    const char* variant;
    uint32_t mode;
    Result forward;
  };
  const Case cases[] = {
      {"without_release", 0, Result{11}},
      {"without_configure", 2, Result{11}},
      {"without_configure", 0, Result::kOk},
      {"without_run", 0, Result{3}},  // the model is made, and cannot run
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.variant << " in mode " << test.mode);
    const WithWrapped runtime(test.variant);
    Outer net(outerNet(9, blob), test.mode);
    ASSERT_EQ(net.created(), Result::kOk);
    std::vector<float> output;
    EXPECT_EQ(net.run(randomInputs(subnet())[0], output), test.forward);
  }
}

// The session runtime's double, found under the second of its names and held loaded by the test,
// so that it can be told how to fail before a net loads it.
class WithSession {
 public:
  explicit WithSession(const std::string& variant = "")
      : path_(std::string(SNAP_DOUBLES) + "/libsnap_aidl.snap.samsung" + variant + ".so"),
        library_(dlopen(path_.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    EXPECT_NE(library_, nullptr) << path_;
    externalRuntimeNames().sessionRuntime = {"/nonexistent/library.so", path_.c_str(),
                                             "/nonexistent/library.so"};
  }
  WithSession(const WithSession&) = delete;
  WithSession& operator=(const WithSession&) = delete;
  ~WithSession() {
    externalRuntimeNames() = {};
    EXPECT_EQ(control<int (*)()>("snap_double_live")(), 0);
    if (library_ != nullptr) dlclose(library_);
  }

  template <class Function>
  Function control(const char* name) const {
    return reinterpret_cast<Function>(dlsym(library_, name));
  }

 private:
  std::string path_;
  void* library_;
};

TEST(ExternalRuntime, TheSessionRuntimeMatchesItsSubnet) {
  const WithSession runtime;
  const writer::Graph inner = subnet();
  const std::vector<Array> inputs = randomInputs(inner, 4);
  const std::vector<Array> expected = evaluate(inner, inputs);
  Outer net(outerNet(8, blobOf(writer::write(inner))), 0, 5);
  ASSERT_EQ(net.created(), Result::kOk);
  EXPECT_EQ(runtime.control<int (*)()>("snap_double_live")(), 1);
  // Level 1 gives the pair (2, 3); runtime index 5 the execution mode 2.
  EXPECT_STREQ(runtime.control<const char* (*)()>("snap_double_description")(),
               "2,3 HS_AFFINITY_MID mode 2 net: image -> scaled");
  std::vector<float> output;
  for (int run = 0; run < 3; ++run) {
    // The first run's answer has a dim of 0, which counts as 1 in what is copied.
    runtime.control<void (*)(int)>("snap_double_zero_dim")(run == 0 ? 1 : 0);
    ASSERT_EQ(net.run(inputs[0], output), Result::kOk);
    for (size_t i = 0; i < output.size(); ++i) {
      EXPECT_NEAR(output[i], expected[0].values[i], 1e-5) << i;
    }
  }
  runtime.control<void (*)(int)>("snap_double_zero_dim")(0);
}

TEST(ExternalRuntime, TheSessionRuntimesFailuresShowAtForward) {
  const std::vector<std::byte> blob = blobOf(writer::write(subnet()));
  struct Case {
    const char* name;
    const char* variant;
    const char* control;  // set to 2 before the net is made
    std::vector<std::byte> blob;
    Result forward;
  };
  const std::vector<Case> cases = {
      {"no session is made", "", "snap_double_no_session", blob, Result{11}},
      {"a session that does not open", "", "snap_double_fail_open", blob, Result{11}},
      {"no outputs come back", "", "snap_double_drop_outputs", blob, Result{7}},
      {"an output without its data", "", "snap_double_null_data", blob, Result{11}},
      {"an output larger than the layer's", "", "snap_double_batches", blob, Result::kBadArgument},
      {"a runtime that cannot end a session", "without_destroy", nullptr, blob, Result{11}},
      {"shape words past the input", "", nullptr,
       blobOf(writer::write(subnet()), Carried::kBlocks, 12304, 5), Result::kBadArgument},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const WithSession runtime(test.variant);
    if (test.control != nullptr) runtime.control<void (*)(int)>(test.control)(2);
    {
      Outer net(outerNet(8, test.blob));
      ASSERT_EQ(net.created(), Result::kOk);
      std::vector<float> output;
      EXPECT_EQ(net.run(randomInputs(subnet())[0], output), test.forward);
    }
    if (test.control != nullptr) runtime.control<void (*)(int)>(test.control)(0);
  }
}

// The first allocation of a create that reaches the runtime is its engine's: when it fails the
// create answers 1, and no runtime is left holding anything.
TEST(ExternalRuntime, AnEngineThatCannotBeAllocatedFailsTheCreate) {
  const writer::Model inner = writer::write(subnet());
  const WithDouble htp;
  const WithWrapped wrapped;
  const WithSession session;
  for (const uint32_t type : {8U, 9U, 10U}) {
    SCOPED_TRACE(type);
    const std::vector<std::byte> blob = type == 10 ? htpBlobOf(inner) : blobOf(inner);
    {
      const Outer net(outerNet(type, blob), 0, 0, 1);
      EXPECT_EQ(net.created(), Result::kNoMemory);
      EXPECT_FALSE(net.unfailed());
    }
    EXPECT_EQ(WithDouble::live(), 0);
    const Outer net(outerNet(type, blob));
    EXPECT_EQ(net.created(), Result::kOk);
  }
}

}  // namespace
}  // namespace zephyl::nn::test

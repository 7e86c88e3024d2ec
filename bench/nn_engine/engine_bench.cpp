// What the engine itself costs, apart from its operators' arithmetic.
#include <array>
#include <memory>
#include <opencv2/dnn.hpp>

#include "imgcore/error.h"
#include "netwriter/graph.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "nn/gpu/opencl/entry_points.h"
#include "nn/gpu/opencl/kivo_ocl.h"
#include "nn/kivo.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

using namespace nn;

constexpr writer::Target kTargets[] = {{QenN_DeviceCode::kCpu, QenN_DataType::kFloat32},
                                       {QenN_DeviceCode::kOpenCl, QenN_DataType::kFloat16}};

// A net whose input and output have the same size.
class Net {
 public:
  Net(writer::Model model, const Dims& dims)
      : model_(std::move(model)), input_(dims.elements(), 0.5F), output_(input_.size()) {
    ZVK_ASSERT(Kivo_Net_CreateSelfAlloc(&net_, model_.image.data(), model_.image.size(),
                                        model_.params.data(), model_.params.size(),
                                        nullptr) == Result::kOk);
    Kivo_Net_SetInputData(net_, 0, input_.data());
    Kivo_Net_SetOutputData(net_, 0, output_.data());
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
  ~Net() { static_cast<void>(Kivo_Net_Destroy(net_)); }

  void forward() { ZVK_ASSERT(Kivo_Net_Forward(net_, nullptr) == Result::kOk); }

 private:
  writer::Model model_;
  std::vector<float> input_;
  std::vector<float> output_;
  QenN_Net* net_ = nullptr;
};

double secondsPerCall(const Work& call) {
  constexpr int kCalls = 20;
  call();
  return bestSeconds(
             [&] {
               for (int i = 0; i < kCalls; ++i) call();
             },
             15) /
         kCalls;
}

// A chain of layers that scale four values each.
double chainSeconds(const writer::Target& target, int layers) {
  constexpr Dims kTiny{1, 1, 1, 4};
  writer::Graph graph;
  writer::Value value = graph.input(kTiny);
  for (int i = 0; i < layers; ++i) value = graph.add(writer::Scale{}, value);
  graph.output(value);
  Net net(write(graph, target), kTiny);
  return secondsPerCall([&] { net.forward(); });
}

double openCvChainSeconds(int layers) {
  cv::dnn::Net net;
  for (int i = 0; i < layers; ++i) {
    cv::dnn::LayerParams scale;
    scale.blobs = {cv::Mat::ones(1, 1, CV_32F)};
    net.addLayerToPrev("scale" + std::to_string(i), "Scale", scale);
  }
  net.enableFusion(false);
  const cv::Mat input(std::vector{1, 1, 1, 4}, CV_32F, cv::Scalar(0.5));
  return secondsPerCall([&] {
    net.setInput(input);
    net.forward();
  });
}

// The same chain straight through the driver: a kernel of the same size, enqueued once for each
// layer, and a blocking read at the end, as the Output layer does.
double driverChainSeconds(int layers) {
  ZVK_ASSERT(Kivo_Ocl_Init() == Result::kOk);
  cl_context context = Kivo_Ocl_GetContext();
  cl_device_id device = Kivo_Ocl_GetDevice();
  cl_command_queue queue = Kivo_Ocl_GetQueue();
  const char* source =
      "__kernel void scale(__global float* data, float factor) {\n"
      "  data[get_global_id(0)] *= factor;\n"
      "}\n";
  cl_program program = ocl::clCreateProgramWithSource(context, 1, &source, nullptr, nullptr);
  ZVK_ASSERT(ocl::clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS);
  cl_kernel kernel = ocl::clCreateKernel(program, "scale", nullptr);
  std::array<float, 4> values{};
  cl_mem buffer = ocl::clCreateBuffer(context, CL_MEM_READ_WRITE, sizeof(values), nullptr, nullptr);
  const float factor = 1.0F;
  ZVK_ASSERT(kernel != nullptr && buffer != nullptr &&
             ocl::clSetKernelArg(kernel, 0, sizeof(buffer), &buffer) == CL_SUCCESS &&
             ocl::clSetKernelArg(kernel, 1, sizeof(factor), &factor) == CL_SUCCESS);
  const size_t global = values.size();
  const double seconds = secondsPerCall([&] {
    for (int i = 0; i < layers; ++i) {
      ocl::clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    }
    ocl::clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof(values), values.data(), 0, nullptr,
                             nullptr);
  });
  ocl::clReleaseMemObject(buffer);
  ocl::clReleaseKernel(kernel);
  ocl::clReleaseProgram(program);
  static_cast<void>(Kivo_Ocl_Uninit());
  return seconds;
}

// The ratio is that of one more layer here to one more in OpenCV's dnn module on the CPU, and to
// one more kernel launch of the driver's own in OpenCL.
void costPerLayerAndForward(benchmark::State& state) {
  constexpr int kMore = 200;
  const bool onOpenCl = state.range(0) != 0;
  const writer::Target& target = kTargets[state.range(0)];
  const double oneLayer = chainSeconds(target, 1);
  const double perLayer = (chainSeconds(target, 1 + kMore) - oneLayer) / kMore;
  const auto yardstick = onOpenCl ? driverChainSeconds : openCvChainSeconds;
  reportRatio(state, perLayer, (yardstick(1 + kMore) - yardstick(1)) / kMore);
  state.counters["layer_us"] = perLayer * 1e6;
  state.counters["forward_us"] = (oneLayer - perLayer) * 1e6;
}
ZEPHYL_BENCHMARK(costPerLayerAndForward)->ArgName("opencl")->DenseRange(0, 1);

// Creating and destroying a net of ten residual blocks, against one forward of it. The driver has
// the programs in its disk cache; with `shared`, another net also keeps the runtime alive.
void creationWithWarmKernels(benchmark::State& state) {
  constexpr Dims kSize{1, 16, 128, 128};
  const writer::Convolution convolution{.outputs = kSize.c,
                                        .kernel = {3, 3},
                                        .padMode = PadMode::kSame,
                                        .activation = Activation::kRelu,
                                        .weights = std::vector(kSize.c * kSize.c * 9, 0.001F)};
  writer::Graph graph;
  writer::Value value = graph.input(kSize);
  for (int block = 0; block < 10; ++block) {
    value = graph.add(writer::Eltwise{},
                      {value, graph.add(convolution, graph.add(convolution, value))});
  }
  graph.output(value);
  const writer::Model model = write(graph, kTargets[state.range(0)]);

  auto other = std::make_unique<Net>(model, kSize);
  other->forward();
  const double forward = bestSeconds([&] { other->forward(); }, 5);
  if (state.range(1) == 0) other.reset();
  reportRatio(state, bestSeconds([&] { const Net net(model, kSize); }, 5), forward);
}
ZEPHYL_BENCHMARK(creationWithWarmKernels)
    ->ArgNames({"opencl", "shared"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
}  // namespace zephyl::bench

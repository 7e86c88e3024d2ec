#include <gmock/gmock.h>

#include <memory>
#include <numeric>
#include <optional>
#include <tuple>

#include "imgcore/numeric.h"
#include "netwriter/ops/convolution.h"
#include "nn/core/half.h"
#include "nn/gpu/disguised_device.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/gpu/opencl/transfer.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;
using Data = std::unique_ptr<OclData>;
using testing::Each;
using testing::ElementsAre;

template <class T>
std::vector<T> contents(OclData& data) {
  const OclMapping mapping(data);
  const auto* first = reinterpret_cast<const T*>(mapping.bytes());
  return {first, first + data.getSize() / sizeof(T)};
}

void fillWithOnes(OclData& data) {
  const OclMapping mapping(data);
  std::fill_n(mapping.bytes(), data.getSize(), 0xFF);
}

std::vector<float> counting(size_t count) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), 1.0F);
  return values;
}

using Memory = OnBackend;
INSTANTIATE_ON_BACKENDS(Memory, Backends{openCl(kBufferFloat), openCl(kImageFloat)});

TEST_P(Memory, LayoutsGetTheirPitches) {
  const bool buffers = OclIsBufferMode();
  const struct {
    Layout layout;
    OclExtents extents;
    uint32_t row, slice, slices;
  } kCases[] = {
      {Layout::kNchw, {5, 3, 7}, 8, 32, 8},
      {Layout::kNv21, {6, 5, 2}, 8, 64, 4},
      {Layout::kWeights, {9, 3, 5}, buffers ? 9U : 12U, buffers ? 27U : 36U, 8},
      {Layout::kWeights, {1, 6, 5}, 1, buffers ? 6U : 8U, 8},
      {Layout::kVector, {1, 1, 5}, 1, 1, 8},
  };
  for (const auto& row : kCases) {
    const Data data(OclCreateDataByLayout(row.layout, kFloat16, row.extents));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->create(kFloat32, {99, 99, 99}, {}));  // keeps what it has
    EXPECT_EQ(data->getRowPitch(), row.row);
    EXPECT_EQ(data->getSlicePitch(), row.slice);
    EXPECT_EQ(data->getSize(), 2 * row.slice * row.slices);
    EXPECT_EQ(data->getBufferMem() != nullptr, buffers || row.layout == Layout::kVector);
  }
  if (!buffers) {  // the channel types of the two image forms
    const auto channelType = [](OclData* data) {
      cl_image_format format{};
      ocl::clGetImageInfo(data->getMem(), CL_IMAGE_FORMAT, sizeof(format), &format, nullptr);
      OclDestroyData(data);
      return format.image_channel_data_type;
    };
    EXPECT_EQ(channelType(OclCreateData2D(kInt32, {4, 1, 1}, {})), cl_uint{CL_SIGNED_INT32});
    EXPECT_EQ(channelType(OclCreateData3D(kUint16, {4, 1, 1}, {4, 4, 4})), cl_uint{CL_HALF_FLOAT});
    // A map of an image array covers all its layers.
    std::vector<size_t> depths;
    const ScopedOpenClHook<&Cl::clEnqueueMapImage> maps(
        [&](auto driver, auto queue, auto image, auto blocking, auto flags, const size_t* origin,
            const size_t* region, auto... rest) {
          depths.push_back(region[2]);
          return driver(queue, image, blocking, flags, origin, region, rest...);
        });
    const Data layers(OclCreateData3D(kFloat32, {4, 1, 3}, {4, 1, 1}));
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(layers->map(), nullptr);
    EXPECT_THAT(depths, Each(3U));
    EXPECT_FALSE(depths.empty());
  }
  // Alignments of 0 anywhere are the defaults.
  EXPECT_NE(Data(OclCreateData2D(kFloat32, {5, 3, 2}, {4, 0, 4})), nullptr);
  // A view of planes is not rounded up to whole blocks of slices.
  const Data parent(OclCreateBufferData(kUint8, {4096, 1, 1}, {1, 1, 1}));
  const Data view(OclCreateSubData(parent.get(), 0, Layout::kNchw, kFloat32, {5, 3, 7}));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->getSize(), 4U * 32 * 7);
  EXPECT_EQ(OclCreateDataByLayout(Layout{21}, kFloat32, {}), nullptr);
  EXPECT_EQ(OclCreateDataByLayout(Layout::kNchw, kFloat32, {4, 0, 4}), nullptr);
  EXPECT_EQ(OclCreateDataByLayout(Layout::kNchw, kFloat32, {-4, -4, 4}), nullptr);
  EXPECT_EQ(OclCreateSubData(nullptr, 0, Layout::kNv12, kUint8, {}), nullptr);
}

// A tensor fits its object only where its planes lie inside it: at the tensor's own pitches in
// buffer mode, at the object's extents in image mode. A kernel over a batch of none runs one.
TEST_P(Memory, ATensorFitsItsObjectOnlyWhereItsPlanesLie) {
  const Data data(OclCreateDataByLayout(Layout::kNchw, kFloat32, {8, 4, 8}));
  ASSERT_NE(data, nullptr);
  QenN_Tensor tensor{};
  tensor.layout = Layout::kNchw;
  tensor.dataType = kFloat32;
  tensor.alignment[0] = 8;
  tensor.alignment[1] = 4;
  tensor.data = data.get();
  const struct {
    Dims dims;
    bool fits;
  } kCases[] = {
      {{2, 4, 4, 8}, true},
      {{2, 4, 5, 8}, false},  // a fifth row is past the slice's four, whatever the bytes say
      {{0, 8, 4, 8}, true},
      {{0, 9, 4, 8}, false},  // one batch of nine planes is past the eight held
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(testing::Message() << row.dims.n << "x" << row.dims.c << "x" << row.dims.h);
    tensor.dims = row.dims;
    EXPECT_EQ(fitsOclData(tensor), row.fits);
  }
  // Kernels write rows in whole quads: in buffer mode a row of 5 needs a pitch of 8, not 6.
  tensor.alignment[0] = 6;
  tensor.dims = {1, 1, 4, 5};
  EXPECT_EQ(fitsOclData(tensor), !OclIsBufferMode());
  tensor.data = nullptr;
}

TEST_P(Memory, WritingZeroesTheDevicePaddingAndReadingSparesTheHosts) {
  const Data data(OclCreateData3D(kFloat32, {5, 3, 2}, {4, 4, 1}));
  const OclBlock block = {4, 5, 3, 1, 2, 1};
  const OclPitches host = {6, 20, 20};
  const OclPitches device = {8, 32, 32};
  const std::vector<float> written = counting(40);
  fillWithOnes(*data);
  ASSERT_TRUE(OclWriteData(block, written.data(), host, data.get(), device));
  const std::vector<float> stored = contents<float>(*data);
  for (size_t i = 0; i < stored.size(); ++i) {
    const size_t x = i % 8, y = i / 8 % 4, plane = i / 32;
    EXPECT_EQ(stored[i], x < 5 && y < 3 ? written[plane * 20 + y * 6 + x] : 0.0F) << i;
  }
  std::vector<float> read(40, -1.0F);
  ASSERT_TRUE(OclReadData(block, data.get(), device, read.data(), host));
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i], i % 20 < 18 && i % 20 % 6 < 5 ? written[i] : -1.0F) << i;
  }

  // Pitches that a caller gives for an image give way to the image's own.
  if (!OclIsBufferMode()) {
    const OclPitches packed = {5, 15, 15};
    fillWithOnes(*data);
    ASSERT_TRUE(OclWriteData(block, written.data(), packed, data.get(), packed));
    const std::vector<float> placed = contents<float>(*data);
    for (size_t i = 0; i < placed.size(); ++i) {
      const size_t x = i % 8, y = i / 8 % 4, plane = i / 32;
      EXPECT_EQ(placed[i], x < 5 && y < 3 ? written[plane * 15 + y * 5 + x] : 0.0F) << i;
    }
  }

  // The straight transfers move whole slices.
  std::vector<float> whole = counting(64);
  ASSERT_TRUE(data->write(whole.data(), block, device));
  EXPECT_EQ(contents<float>(*data), whole);
  ASSERT_TRUE(data->clear());
  ASSERT_TRUE(data->read(whole.data(), block, device));
  EXPECT_THAT(whole, Each(0.0F));
}

TEST_P(Memory, ATransferThatCannotBeMadeFails) {
  const Data data(OclCreateData3D(kFloat32, {8, 4, 2}, {4, 4, 1}));
  const OclPitches device = {8, 32, 32};
  std::vector<float> host(200);
  const auto transfers = [&](const OclBlock& block, const OclPitches& pitches) {
    return int{OclWriteData(block, host.data(), pitches, data.get(), device)} +
           int{OclReadData(block, data.get(), device, host.data(), pitches)};
  };
  EXPECT_EQ(transfers({4, 7, 4, 1, 2}, {7, 28, 28}), 2);
  EXPECT_EQ(transfers({4, 8, 4, 1, 3}, device), 0);       // a slice too many, straight
  EXPECT_EQ(transfers({4, 7, 4, 1, 3}, {7, 28, 28}), 0);  // and row by row
  EXPECT_EQ(transfers({4, 9, 4, 1, 1}, {9, 36, 36}), 0);  // too wide
  EXPECT_EQ(transfers({4, 7, 4, 1, 1}, {6, 28, 28}), 0);  // rows that overlap
  EXPECT_EQ(transfers({4, 7, 4, 1, 2}, {7, 27, 28}), 0);  // slices
  EXPECT_EQ(transfers({4, 7, 4, 1, 2}, {7, 28, 27}), 0);  // and batches
  {
    int writes = 0;
    const ScopedOpenClHook<&Cl::clEnqueueWriteBuffer> counted([&](auto driver, auto... arguments) {
      ++writes;
      return driver(arguments...);
    });
    EXPECT_FALSE(data->write(host.data(), {4, 8, 4, 1, 3}, device));
    EXPECT_EQ(writes, 0);  // refused before the driver is asked
  }
  EXPECT_FALSE(OclWriteYuv420sp({4, 6, 4}, host.data(), {8, 32}, data.get(), device));
  EXPECT_FALSE(
      OclWriteYuv420sp({4, 6, 4}, host.data(), {7, 24}, data.get(), device));  // padded rows
  EXPECT_FALSE(OclReadYuv420sp({4, 6, 4, 1, 1, 2}, data.get(), device, host.data(), {6, 24}));
  // A frame whose luma plane is not its rows end to end.
  EXPECT_TRUE(OclWriteYuv420sp({4, 6, 4}, host.data(), {6, 24}, data.get(), device));
  EXPECT_FALSE(OclWriteYuv420sp({4, 6, 4}, host.data(), {6, 25}, data.get(), device));
  EXPECT_FALSE(OclReadYuv420sp({4, 6, 4}, data.get(), device, host.data(), {6, 25}));

  const ScopedOpenClFailure<&Cl::clEnqueueMapBuffer> noBufferMaps;
  const ScopedOpenClFailure<&Cl::clEnqueueMapImage> noImageMaps;
  EXPECT_EQ(transfers({4, 7, 4, 1, 2}, {7, 28, 28}), 0);
  EXPECT_FALSE(data->clear());
}

TEST_P(Memory, QuantisedValuesArriveAsHalves) {
  const Data data(OclCreateData2D(kFloat16, {3, 1, 1}, {4, 1, 1}));
  const auto upload = [&](const OclQuantSource& source) {
    fillWithOnes(*data);
    return OclWriteQuantAsHalf({.d0 = 3}, source, data.get(), kFloat16, {4, 4, 4});
  };
  const uint8_t bytes[] = {0, 128, 255};
  EXPECT_EQ(upload({bytes, kUint8, {3, 3, 3}, 128, 0.5F}), 0);
  EXPECT_THAT(contents<uint16_t>(*data), ElementsAre(0xD400, 0, 0x53F0, 0));
  const int32_t words[] = {70001, -2048, 2052};
  EXPECT_EQ(upload({words, kInt32, {3, 3, 3}, 1, 1.0F}), 0);
  EXPECT_THAT(contents<uint16_t>(*data), ElementsAre(0x7C00, 0xE800, 0x6802, 0));
  const int32_t wide[] = {1256, 1000, 0};  // a zero point past a byte counts whole
  EXPECT_EQ(upload({wide, kInt32, {3, 3, 3}, 1000, 1.0F}), 0);
  EXPECT_THAT(contents<uint16_t>(*data),
              ElementsAre(floatToHalf(256.0F), 0, floatToHalf(-1000.0F), 0));
  EXPECT_EQ(upload({words, kFloat32, {3, 3, 3}}), -1);
}

// Params of bytes and of 32-bit words reach the device as halves of their real values, taken at
// their stored pitches.
TEST(QuantParams, ArriveAsHalvesOfTheirValues) {
  writer::Graph graph;
  graph.output(
      graph.add(writer::Convolution{.outputs = 2, .weights = counting(8), .bias = {0.5F, -1.5F}},
                graph.input({1, 4, 1, 3})));
  LiveNet live(graph, openCl(kBufferHalf));
  ASSERT_EQ(live.created(), Result::kOk);
  QenN_Net& net = *live.handle();
  const Op<QenN_Layer> op{net, net.items(net.layers.middle)[0]};
  QenN_Tensor& weights = op.params[0];
  QenN_Tensor& bias = op.params[1];
  weights.dataType = kUint8;
  weights.zeroPoint = 3;
  weights.scale = 0.5F;
  bias.dataType = kInt32;
  bias.zeroPoint = 7;
  bias.scale = 0.25F;

  // Codes at the stored positions, and the halves they stand for.
  std::vector<std::pair<int64_t, uint16_t>> expected[2];
  int32_t code = 0;
  for (int which = 0; which < 2; ++which) {
    QenN_Tensor& param = which == 0 ? weights : bias;
    const OclParamGeometry stored = *oclParamGeometry(param);
    std::byte* codes = net.at(param.paramOffset());
    for (int64_t z = 0; z < stored.extents.d2; ++z) {
      for (int64_t y = 0; y < stored.extents.d1; ++y) {
        for (int64_t x = 0; x < stored.extents.d0; ++x) {
          const int64_t at = z * stored.pitches.slice + y * stored.pitches.row + x;
          code = which == 0 ? (code * 37 + 11) % 256 : code * 3 - 40;
          if (which == 0) storeUnaligned(codes + at, static_cast<uint8_t>(code));
          if (which == 1) storeUnaligned(codes + 4 * at, code);
          const float value = static_cast<float>(code - param.zeroPoint) * param.scale;
          expected[which].emplace_back((z * stored.extents.d1 + y) * stored.extents.d0 + x,
                                       floatToHalf(value));
        }
      }
    }
  }
  ASSERT_EQ(OclUploadQuantParams(net, op.params), Result::kOk);
  for (int which = 0; which < 2; ++which) {
    QenN_Tensor& param = which == 0 ? weights : bias;
    const OclParamGeometry stored = *oclParamGeometry(param);
    const OclPitches pitches = oclTensorPitches(param);
    ASSERT_NE(oclDataOf(param), nullptr);
    const std::vector<uint16_t> halves = contents<uint16_t>(*oclDataOf(param));
    for (const auto& [element, half] : expected[which]) {
      const int64_t x = element % stored.extents.d0;
      const int64_t y = element / stored.extents.d0 % stored.extents.d1;
      const int64_t z = element / stored.extents.d0 / stored.extents.d1;
      EXPECT_EQ(halves.at(z * pitches.slice + y * pitches.row + x), half)
          << which << " " << element;
    }
  }
  // Stored words that make no geometry refuse the upload.
  weights.alignment[0] = 0;
  EXPECT_EQ(OclUploadQuantParams(net, op.params), Result::kBadArgument);
}

// A param's dims and alignment words come from a stored image; those that make no geometry are
// refused before an extent is multiplied out of them.
TEST(ParamGeometry, IsRefusedWhereTheStoredWordsMakeNone) {
  const auto param = [](Layout layout, Dims dims, Alignment alignment = kUnpadded) {
    QenN_Tensor tensor{};
    tensor.layout = layout;
    tensor.dataType = kFloat32;
    tensor.dims = dims;
    tensor.alignment = alignment;
    return tensor;
  };
  const std::optional<OclParamGeometry> weights =
      oclParamGeometry(param(Layout::kWeights, {3, 5, 2, 3, 1}, {4, 16, 1, 1, 1}));
  ASSERT_TRUE(weights.has_value());
  EXPECT_EQ(std::tuple(weights->extents.d0, weights->extents.d1, weights->extents.d2),
            std::tuple(6, 5, 3));
  EXPECT_EQ(weights->pitches, (OclPitches{8, 48, 48}));

  constexpr int32_t kBig = 1 << 16;
  const QenN_Tensor refused[] = {
      param(Layout::kWeights, {1, 1, kBig, kBig, 2}),  // taps beyond an int
      param(Layout::kNchw, {1, kBig, 1, 1, kBig}),     // planes beyond an int
      param(Layout::kNchw, {0, kBig, 1, 1, kBig}),     // also with no batch
      param(Layout::kNchw, {kBig, kBig, 1, 1, 1}),     // planes of all batches
      param(Layout::kNv21, {1 << 30, 1, 1, 1, 1}),     // two planes a frame
      param(Layout::kNchw, {-kBig, 3, 1, 1, kBig}),    // a batch below 0
      param(Layout::kWeights, {1, 0, 3, 3, 1}),
      param(Layout::kWeights, {1, 2, 3, 3, 1}, {0, 1, 1, 1, 1}),
      param(Layout::kWeights, {1, 2, 3, 3, 1}, {1, 0, 1, 1, 1}),
  };
  // A slice pitch of stored words past an int32 is held at its largest, which no object holds.
  const QenN_Tensor wide = param(Layout::kNchw, {1, 1, 1, 1, 1}, {(1 << 29) + 4, 4, 1, 1, 1});
  EXPECT_EQ(devicePitches(wide).slice, INT32_MAX);
  for (const QenN_Tensor& tensor : refused) {
    EXPECT_FALSE(oclParamGeometry(tensor).has_value())
        << tensor.dims.n << " " << tensor.dims.c << " " << tensor.dims.h << " " << tensor.dims.w
        << " " << tensor.dims.d;
  }
}

// The slices that an activation's dims ask of a device object, from stored dims of any size.
TEST(PlaneExtents, HoldACountPastAnIntAtItsLargest) {
  const auto slices = [](Layout layout, Dims dims) {
    QenN_Tensor tensor{};
    tensor.layout = layout;
    tensor.dims = dims;
    return oclPlaneExtents(tensor).d2;
  };
  EXPECT_EQ(slices(Layout::kNchw, {2, 3, 5, 7, 4}), 24);
  EXPECT_EQ(slices(Layout::kNv21, {3, 1, 4, 4, 1}), 6);  // two planes a frame
  EXPECT_EQ(slices(Layout::kNchw, {2, INT32_MAX, 1, 1, 1}), INT32_MAX);
  EXPECT_EQ(slices(Layout::kNchw, {3, 1 << 20, 1, 1, 1 << 20}), INT32_MAX);
  EXPECT_EQ(slices(Layout::kNchw, {INT32_MAX, 2, 1, 1, 1}), INT32_MAX);
}

TEST(BufferView, LiesInItsParentAndIsWritable) {
  const HeldRuntime held(openCl(kBufferFloat));
  const Data parent(OclCreateBufferData(kFloat32, {64}, {}));
  ASSERT_TRUE(parent->clear());
  const ScopedOpenClHook<&Cl::clCreateSubBuffer> hook(
      [](auto driver, auto buffer, auto flags, auto... rest) {
        EXPECT_EQ(flags, cl_mem_flags{CL_MEM_READ_WRITE});
        return driver(buffer, flags, rest...);
      });
  const Data view(OclCreateSubData(parent.get(), 128, Layout::kVector, kFloat32, {1, 1, 3}));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->write(counting(4).data(), {4}, {4, 4, 4}));
  EXPECT_EQ(contents<float>(*parent)[33], 2.0F);
  EXPECT_EQ(OclCreateSubData(parent.get(), 128, Layout::kVector, kFloat32, {1, 1, 33}), nullptr);
}

// A second map maps nothing again, and an unmap or release that the driver refuses keeps what the
// object had.
TEST(DeviceObjects, KeepTheirMappingAndHandleUntilTheDriverLetsGo) {
  const HeldRuntime held(openCl(kBufferFloat));
  OclDataBuffer data;
  ASSERT_TRUE(data.create(kFloat32, {4, 1, 1}, {1, 1, 1}));
  int maps = 0;
  const ScopedOpenClHook<&Cl::clEnqueueMapBuffer> counted([&](auto driver, auto... arguments) {
    ++maps;
    return driver(arguments...);
  });
  void* const address = data.map();
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(data.map(), address);
  {
    const ScopedOpenClFailure<&Cl::clEnqueueUnmapMemObject> refused;
    EXPECT_FALSE(data.unmap());
    EXPECT_EQ(data.map(), address);
  }
  EXPECT_TRUE(data.unmap());
  EXPECT_TRUE(data.unmap());
  EXPECT_EQ(maps, 1);

  const cl_mem memory = data.getMem();
  {
    const ScopedOpenClFailure<&Cl::clReleaseMemObject> refused;
    EXPECT_FALSE(data.release());
    EXPECT_EQ(data.getMem(), memory);
  }
  EXPECT_TRUE(data.release());
  EXPECT_EQ(data.getMem(), nullptr);

  // A slice whose elements an int cannot count is refused before the driver is asked for it.
  int created = 0;
  const ScopedOpenClHook<&Cl::clCreateBuffer> buffers([&](auto...) -> cl_mem {
    ++created;
    return nullptr;
  });
  EXPECT_EQ(OclCreateBufferData(kUint8, {1 << 16, (1 << 15) + 1, 1}, {1, 1, 1}), nullptr);
  EXPECT_EQ(created, 0);
}

TEST(SharedVirtualMemory, IsReachedByMapping) {
  const HeldRuntime held(openCl(kBufferFloat));
  OclDataSVM data;
  EXPECT_EQ(data.map(), nullptr);
  ASSERT_TRUE(data.create(kUint16, {3, 2, 2}, {4, 1, 1}));
  fillWithOnes(data);
  ASSERT_TRUE(data.clear());
  EXPECT_EQ(contents<uint16_t>(data), std::vector<uint16_t>(16));
  EXPECT_EQ(data.map(), data.getMem());
}

TEST(QualcommImages, TakeTheirPitchesFromTheDriverAndCanLieInABuffer) {
  const DisguisedDevice device("QUALCOMM", "Adreno(TM) 730");
  EXPECT_EQ(OclCreateDataByLayout(Layout::kNchw, kFloat16, {}), nullptr);  // no such extension here

  auto& driver = const_cast<Cl&>(*OclEntryTable::entryPoints());
  driver.clGetDeviceImageInfoQCOM = [](cl_device_id, size_t, size_t height, const cl_image_format*,
                                       cl_uint what, size_t, void* pitch, size_t*) {
    *static_cast<size_t*>(pitch) = what == CL_IMAGE_ROW_PITCH ? 64 : 64 * height;
    return CL_SUCCESS;
  };
  driver.clCreateBufferFromImageQCOM = [](cl_mem, cl_mem_flags flags, cl_int* error) {
    return ocl::clCreateBuffer(OclRuntime::instance().context(), flags, 64, nullptr, error);
  };
  const Data planes(OclCreateDataByLayout(Layout::kNchw, kFloat16, {5, 3, 2}));
  EXPECT_EQ(planes->getRowPitch(), 32U);
  EXPECT_EQ(planes->getSlicePitch(), 128U);
  const cl_mem bufferView = planes->getBufferMem();
  EXPECT_NE(bufferView, nullptr);
  EXPECT_EQ(planes->getBufferMem(), bufferView);
  {
    std::vector<cl_mem> released;
    const ScopedOpenClHook<&Cl::clReleaseMemObject> counted([&](auto driver, cl_mem object) {
      released.push_back(object);
      return driver(object);
    });
    const Data other(OclCreateDataByLayout(Layout::kNchw, kFloat16, {5, 3, 2}));
    const cl_mem image = other->getMem();
    const cl_mem view = other->getBufferMem();
    ASSERT_TRUE(other->release());  // the image and its view over a buffer
    EXPECT_THAT(released, testing::UnorderedElementsAre(image, view));
  }

  const Data parent(OclCreateBufferData(kUint8, {512}, {}));
  const ScopedOpenClHook<&Cl::clCreateImage> hook(
      [](auto create, auto context, auto flags, auto format, auto image, auto... rest) {
        cl_image_desc independent = *image;
        EXPECT_NE(std::exchange(independent.buffer, nullptr), nullptr);
        EXPECT_EQ(std::exchange(independent.image_row_pitch, 0), 64U);
        return create(context, flags, format, &independent, rest...);
      });
  const Data view(OclCreateSubData(parent.get(), 256, Layout::kWeights, kFloat16, {9, 2, 3}));
  ASSERT_NE(view, nullptr);
  const cl_mem image = view->getMem();
  EXPECT_TRUE(view->createFrom(kFloat16, {9, 2, 3}, {4, 1, 4}, 0, parent->getMem()));
  EXPECT_EQ(view->getMem(), image);  // keeps what it has
  EXPECT_EQ(OclCreateSubData(parent.get(), 384, Layout::kWeights, kFloat16, {9, 2, 3}), nullptr);
}

}  // namespace
}  // namespace zephyl::nn::test

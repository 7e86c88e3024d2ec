// The face network compiled into the library builds and runs as the face mask runs it.
#include <gtest/gtest.h>

#include <cmath>

#include "face_model.h"
#include "net_runner.h"

namespace zephyl::cpucnn::test {
namespace {

TEST(BuiltInFaceModel, BuildsAndRuns) {
  const FaceModel built = builtInFaceModel();
  ASSERT_EQ(built.proto.size(), 1309u);
  ASSERT_EQ(built.blob.size(), 570676u);
  const model::Model model{{built.proto.begin(), built.proto.end()},
                           {built.blob.begin(), built.blob.end()}};
  const float scale[3] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f};
  Net net(model, {inputDesc("data", Dravik_PIXEL_BGR2RGB, scale)});
  ASSERT_TRUE(net.created());
  std::vector<uint8_t> bgr(384 * 384 * 3, 128);
  std::vector<float> scores(2 * 384 * 384, NAN);
  ASSERT_EQ(net.forward({imageDesc("data", kDataU8, 3, 384, 384, bgr.data())},
                        {imageDesc("clftopout", kDataF32, 2, 384, 384, scores.data())}),
            0u);
  for (const float s : scores) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
}  // namespace zephyl::cpucnn::test

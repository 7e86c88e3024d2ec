/*
 * Runs calls through forwarders that read their target from the static Table, and opens and closes
 * the libraries behind them. A test that makes a forwarded call first fills Table::slots, with
 * nothing for a system without a driver or with the functions resolved from an opened one. The
 * scoped helpers change what can be opened or which call fails, and undo nothing in Table, so its
 * state carries over from test to test.
 */
#include "platform/opencl_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/environment.h"
#include "support/opencl_faults.h"

namespace zephyl::opencl {
namespace {

struct Table {
  static inline EntryPoints slots;
  static inline std::string missing;
  static const EntryPoints* entryPoints() { return &slots; }
  static void reportMissing(const char* name) { missing = name; }
};
ZEPHYL_OPENCL_FORWARDER(Table, clGetPlatformIDs)
ZEPHYL_OPENCL_FORWARDER(Table, clCreateBuffer)
ZEPHYL_OPENCL_FORWARDER(Table, clSVMFree)

TEST(OpenClLoader, WithoutADriverEveryCallFailsSoftly) {
  const test::ScopedMissingOpenCl missing;
  Libraries libraries;
  EXPECT_EQ(openLibraries(libraries), OpenResult::kNoDriver);
  EXPECT_EQ(closeDriver(libraries), 0);

  // Empty slots leave nothing to forward to. The 7 is a sentinel: clCreateBuffer returns null
  // without writing the caller's error.
  Table::slots = {};
  cl_int error = 7;
  EXPECT_EQ(clGetPlatformIDs(0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clCreateBuffer(nullptr, 0, 4, nullptr, &error), nullptr);
  EXPECT_EQ(error, 7);
  clSVMFree(nullptr, nullptr);
  EXPECT_EQ(Table::missing, "clSVMFree");
}

TEST(OpenClLoader, ASupportLibraryWithoutItsFunctionsHasNoFallback) {
  // The name is a library that loads but lacks the wanted functions, so support stays open and has
  // to be closed here.
  const test::ScopedOpenClLibraries names({.support = "libm.so.6"});
  Libraries libraries;
  EXPECT_EQ(openLibraries(libraries), OpenResult::kNoLoadFunction);
  EXPECT_EQ(libraries.driver, nullptr);
  ASSERT_NE(libraries.support, nullptr);
  EXPECT_EQ(closeSupport(libraries), 0);
}

TEST(OpenClLoader, ReachesTheDriverAndFailsOnRequest) {
  if (!test::hasOpenCl()) GTEST_SKIP();
  Libraries libraries;
  ASSERT_EQ(openLibraries(libraries), OpenResult::kOpened);
  Table::slots = resolveEntryPoints(libraries.driver);

  // One call passes and the next one fails, which gives success, failure, success below.
  const test::ScopedOpenClFailure<&EntryPoints::clGetPlatformIDs> second(CL_OUT_OF_RESOURCES, 1, 1);
  cl_uint count = 0;
  for (const cl_int expected : {CL_SUCCESS, CL_OUT_OF_RESOURCES, CL_SUCCESS}) {
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), expected);
  }
  EXPECT_GT(count, 0u);

  const test::ScopedOpenClFailure<&EntryPoints::clCreateBuffer> every(CL_OUT_OF_HOST_MEMORY);
  cl_int error = 0;
  EXPECT_EQ(clCreateBuffer(nullptr, 0, 4, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(closeDriver(libraries), 0);
}

}  // namespace
}  // namespace zephyl::opencl

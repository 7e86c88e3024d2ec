/*
 * Gives the tests a private system root and lets them change processors, properties and the log
 * for the length of a scope. The root is set up before ordinary static objects are constructed,
 * and system paths lead into it from then on. The scoped classes make their change in the
 * constructor and undo it in the destructor.
 */
#include "support/environment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imgcore/zq_parallel.h"
#include "platform/system_properties.h"
#include "platform/system_root.h"

namespace zephyl::test {
namespace {

namespace fs = std::filesystem;

constexpr int kCpuCount = 8;
constexpr char kOwnRootVariable[] = "ZEPHYL_TEST_ROOT";

void writeCpuCount(int count) {
  writeSystemFile("/sys/devices/system/cpu/possible", "0-" + std::to_string(count - 1) + "\n");
}

void resizePools(int count) {
  zvk::getNumberOfCPUs();  // cached for the whole process, so settle it before the file changes
  writeCpuCount(count);
  // The count is read back through the platform code, so the pools get the number that the library
  // itself would find.
  zvk::ThreadPool::instance().reconfigure(platform::readPossibleCpuCount());
  zq::setNumThreads(platform::readPossibleCpuCount());
}

struct TestRoot {
  TestRoot() {
    // The child of a death test shares its parent's root, since it never gets to clean up.
    if (std::getenv(kOwnRootVariable)) return;
    path = fs::temp_directory_path() / "zephyl-root-XXXXXX";
    // mkdtemp replaces the X's in place, so path then holds the real name.
    if (!mkdtemp(path.data())) std::abort();
    setenv(platform::kSystemRootVariable, path.c_str(), 1);
    setenv(kOwnRootVariable, path.c_str(), 1);
    writeCpuCount(kCpuCount);
    fs::create_directories(platform::systemPath("/data/vendor/camera"));
  }
  ~TestRoot() {
    std::error_code ignored;
    // The path is empty in a process that only inherited the root, which leaves the folder to its
    // creator. The error code keeps the destructor from throwing.
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string path;
};

// Lower priorities run first and those up to 100 are reserved, so this precedes ordinary static
// constructors. The standard streams may not be ready yet, hence the Init object.
[[gnu::constructor(101)]] void beforeThePoolsStart() {
  const std::ios_base::Init streams;
  ensureTestRoot();
}

}  // namespace

// The local static is built once, however often this is called, and destroyed at exit.
void ensureTestRoot() { static const TestRoot root; }

void writeSystemFile(std::string_view devicePath, std::string_view content) {
  const fs::path path = platform::systemPath(devicePath);
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

std::string readSystemFile(std::string_view devicePath) {
  std::ostringstream content;
  content << std::ifstream(platform::systemPath(devicePath)).rdbuf();
  return content.str();
}

std::string sourcePath(std::string_view relativePath) {
  return fs::path(ZEPHYL_SOURCE_DIR) / relativePath;
}

bool isEmulated() { return ZEPHYL_CROSS; }

ScopedCpuCount::ScopedCpuCount(int count) { resizePools(count); }
// Returns to the default of 8, not to the count before, so these scopes do not nest.
ScopedCpuCount::~ScopedCpuCount() { resizePools(kCpuCount); }

ScopedProperty::ScopedProperty(std::string_view name, const std::string& value)
    : variable_(platform::propertyVariable(name)) {
  if (const char* previous = std::getenv(variable_.c_str())) previous_ = previous;
  setenv(variable_.c_str(), value.c_str(), 1);
}

ScopedProperty::~ScopedProperty() {
  if (previous_) {
    setenv(variable_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(variable_.c_str());
  }
}

LogCapture::LogCapture() {
  // The sink holds this object's address, so the destructor has to put the previous sink back. The
  // lock lets several threads log at once.
  previous_ = platform::setLogSink([this](int, std::string_view tag, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(tag).append(": ").append(text));
  });
}

LogCapture::~LogCapture() { platform::setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int LogCapture::count(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  }));
}

}  // namespace zephyl::test

#include "nn/gpu/opencl/entry_points.h"

#include <optional>

namespace zephyl::nn {
namespace {

std::optional<OclEntryTable> loadedTable;

}  // namespace

const opencl::EntryPoints* OclEntryTable::entryPoints() {
  return loadedTable ? &loadedTable->functions : nullptr;
}

bool OclLoadLibrary() {
  if (loadedTable) return true;
  opencl::Libraries libraries;
  if (opencl::openLibraries(libraries) != opencl::OpenResult::kOpened) {
    opencl::closeSupport(libraries);
    return false;
  }
  loadedTable = {opencl::resolveEntryPoints(libraries.driver), libraries};
  return true;
}

bool OclUnloadLibrary() {
  if (loadedTable) {
    opencl::closeDriver(loadedTable->libraries);
    opencl::closeSupport(loadedTable->libraries);
    loadedTable.reset();
  }
  return true;
}

}  // namespace zephyl::nn

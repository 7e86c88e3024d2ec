# How a folder becomes a library, a test program or a benchmark.

# The explicit SOURCES if there are any, else every .cpp in and below the current folder.
macro(zephyl_default_sources)
  if(NOT arg_SOURCES)
    file(GLOB_RECURSE arg_SOURCES CONFIGURE_DEPENDS *.cpp)
  endif()
endmacro()

# zephyl_library(<name> [SOURCES <file>...] [USES <target>...])
# The static library zephyl_<name>. What it uses must exist already, which keeps the layers in order.
function(zephyl_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;USES" ${ARGN})
  zephyl_default_sources()
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET ${used})
      message(FATAL_ERROR "zephyl_${name} may use only what comes before it, not ${used}")
    endif()
  endforeach()
  add_library(zephyl_${name} STATIC ${arg_SOURCES})
  target_include_directories(zephyl_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src
                                                   ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(zephyl_${name} PUBLIC ${arg_USES})
endfunction()

# zephyl_embed(<target> <function> <file>...)
# Compiles files (sources or build products) into the target. The code declares
#   namespace zephyl { EmbeddedFiles <function>(); }
# and finds each under its file name; see platform/embedded.h.
function(zephyl_embed target function)
  set(assembly ".section .rodata\n")
  set(declarations "")
  set(entries "")
  set(paths "")
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file)
    cmake_path(GET file FILENAME name)
    string(MAKE_C_IDENTIFIER "zephyl_${function}_${name}" symbol)
    string(APPEND assembly
           ".balign 128\n.globl ${symbol}, ${symbol}_end\n.hidden ${symbol}, ${symbol}_end\n"
           "${symbol}:\n.incbin \"${file}\"\n${symbol}_end:\n.byte 0\n")
    string(APPEND declarations "extern \"C\" const uint8_t ${symbol}[], ${symbol}_end[];\n")
    string(APPEND entries "      {\"${name}\", {${symbol}, ${symbol}_end}},\n")
    list(APPEND paths ${file})
  endforeach()
  string(APPEND assembly ".section .note.GNU-stack,\"\",%progbits\n")

  set(stem ${CMAKE_CURRENT_BINARY_DIR}/embedded_${function})
  file(CONFIGURE OUTPUT ${stem}_data.s CONTENT "${assembly}" @ONLY)
  file(CONFIGURE OUTPUT ${stem}.cpp @ONLY CONTENT [[
#include "platform/embedded.h"
@declarations@
namespace zephyl {
EmbeddedFiles @function@() {
  static const EmbeddedFile files[] = {
@entries@  };
  return EmbeddedFiles(files);
}
}  // namespace zephyl
]])
  set_source_files_properties(${stem}_data.s PROPERTIES OBJECT_DEPENDS "${paths}")
  target_sources(${target} PRIVATE ${stem}_data.s ${stem}.cpp)
endfunction()

# zephyl_test(<name> [THREADS] [OPENCL] [SHARDS <n>] [SOURCES <file>...] [USES <target>...])
# The test program <name>_test, labelled with its folder's name.
#   THREADS  it also runs under ThreadSanitizer
#   OPENCL   all of it needs an OpenCL device, so the cross build leaves it out
#   SHARDS   CTest runs it as n processes side by side
#   COST     its rank among the long tests: a new build tree has no timings yet, and CTest then
#            starts the costliest tests first, so that the longest do not start last
function(zephyl_test name)
  cmake_parse_arguments(arg "THREADS;OPENCL" "SHARDS;COST" "SOURCES;USES" ${ARGN})
  if(arg_OPENCL AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  zephyl_default_sources()
  add_executable(${name}_test ${arg_SOURCES})
  target_link_libraries(${name}_test PRIVATE zephyl_test_main ${arg_USES})
  target_compile_options(${name}_test PRIVATE -O1)  # test code is long to compile and quick to run

  file(RELATIVE_PATH labels ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_THREADS)
    list(APPEND labels threads)
    add_dependencies(threaded_tests ${name}_test)
  endif()

  if(NOT arg_SHARDS)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    if(arg_COST)
      set_tests_properties(${name} PROPERTIES COST ${arg_COST})
    endif()
    zephyl_own_pocl_cache(${name})
    return()
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name}_test)
    set_tests_properties(${name}.${shard} PROPERTIES LABELS "${labels}")
    if(arg_COST)
      set_tests_properties(${name}.${shard} PROPERTIES COST ${arg_COST})
    endif()
    set_property(TEST ${name}.${shard} APPEND PROPERTY ENVIRONMENT
                 "GTEST_TOTAL_SHARDS=${arg_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    zephyl_own_pocl_cache(${name}.${shard})
  endforeach()
endfunction()

# zephyl_own_pocl_cache(<test>)
# PoCL's disk cache is not safe for processes that build the same program at once, and CTest runs
# tests side by side: each test gets a cache folder of its own, kept in the build tree so that the
# next run finds its programs built. A new folder starts as a copy of the same test's folder in
# ZEPHYL_POCL_SEED, the release build's by default: the checked builds run the same kernel sources
# on the same device, so they find the programs that `make test` built and skip compiling them
# again under the sanitizers. Appended, so that a test's own environment stays.
set(ZEPHYL_POCL_SEED ${PROJECT_SOURCE_DIR}/build/release/pocl-cache
    CACHE PATH "PoCL cache folders that a new build's test folders start from")
function(zephyl_own_pocl_cache test)
  set(folder ${PROJECT_BINARY_DIR}/pocl-cache/${test})
  set(seed ${ZEPHYL_POCL_SEED}/${test})
  if(NOT EXISTS ${folder} AND IS_DIRECTORY ${seed} AND NOT seed STREQUAL folder)
    file(COPY ${seed}/ DESTINATION ${folder})
  endif()
  file(MAKE_DIRECTORY ${folder})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "POCL_CACHE_DIR=${folder}")
endfunction()

# zephyl_benchmark(<name> [SOURCES <file>...] [USES <target>...])
# The program bench/<name>_bench, which `make bench` builds and runs.
function(zephyl_benchmark name)
  cmake_parse_arguments(arg "" "" "SOURCES;USES" ${ARGN})
  zephyl_default_sources()
  add_executable(${name}_bench EXCLUDE_FROM_ALL ${arg_SOURCES})
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_link_libraries(${name}_bench PRIVATE zephyl_bench_support benchmark::benchmark_main ${arg_USES})
  add_dependencies(benchmarks ${name}_bench)
endfunction()

# Adds support/ and then every other subfolder that has a CMakeLists.txt.
function(zephyl_add_subfolders)
  add_subdirectory(support)
  file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS */CMakeLists.txt)
  list(REMOVE_ITEM lists support/CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

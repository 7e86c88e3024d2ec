# Language, warnings and code generation, the same for every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# No contraction: a multiply and an add round twice on every processor unless the code asks for FMA.
add_compile_options(-Wall -Wextra -Werror -Wno-psabi -ffp-contract=off -fno-math-errno
                    -fno-trapping-math)
# The embedded files go through the compiler driver too, and clang calls those flags unused there.
if(CMAKE_ASM_COMPILER_ID STREQUAL "Clang")
  string(APPEND CMAKE_ASM_FLAGS " -Wno-unused-command-line-argument")
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  # Highway takes its AVX2 target only when AES and CLMUL are there too.
  add_compile_options(-march=x86-64-v3 -maes -mpclmul)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  add_compile_options(-march=armv8-a+crypto)  # its NEON target likewise
endif()

if(ZEPHYL_SANITIZE)
  # GCC's flow analysis raises false alarms in instrumented code; the plain build keeps them on.
  add_compile_options(-O1 -g1 -fsanitize=${ZEPHYL_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=${ZEPHYL_SANITIZE})
endif()

find_program(CCACHE ccache NO_CMAKE_FIND_ROOT_PATH)
if(CCACHE)
  # Relative paths let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                                  ${CCACHE})
endif()

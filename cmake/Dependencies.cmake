# The libraries we call, as imported targets. packages.txt names their Debian packages.
find_package(Threads REQUIRED)

# Debian ships OpenCV's CMake package only together with all its modules, so look for the few we
# need: zephyl_find_opencv(core) gives OpenCV::core. Asking again for a module is harmless.
function(zephyl_find_opencv)
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_path(OPENCV_CONFIG_DIR opencv2/cvconfig.h PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module IN LISTS ARGN)
    if(TARGET OpenCV::${module})
      continue()
    endif()
    find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
    add_library(OpenCV::${module} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(OpenCV::${module} PROPERTIES
        IMPORTED_LOCATION ${OPENCV_${module}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES "${OPENCV_INCLUDE_DIR};${OPENCV_CONFIG_DIR}")
  endforeach()
endfunction()
zephyl_find_opencv(core imgproc video)

# With a static target Highway is headers only.
find_path(HIGHWAY_INCLUDE_DIR hwy/highway.h REQUIRED)
add_library(Highway::headers INTERFACE IMPORTED)
target_include_directories(Highway::headers INTERFACE ${HIGHWAY_INCLUDE_DIR})
target_compile_definitions(Highway::headers INTERFACE HWY_COMPILE_ONLY_STATIC)

# The driver is loaded at run time.
find_path(OPENCL_INCLUDE_DIR CL/cl.h REQUIRED)
add_library(OpenCL::headers INTERFACE IMPORTED)
target_include_directories(OpenCL::headers INTERFACE ${OPENCL_INCLUDE_DIR})

# The Vulkan driver is loaded at run time too. Its headers are the same on every architecture, so a
# cross build takes the build machine's, copied apart from the machine's other headers.
find_path(VULKAN_INCLUDE_DIR vulkan/vulkan.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VULKAN_HEADERS ${PROJECT_BINARY_DIR}/vulkan_headers)
file(COPY ${VULKAN_INCLUDE_DIR}/vulkan ${VULKAN_INCLUDE_DIR}/vk_video DESTINATION ${VULKAN_HEADERS})
add_library(Vulkan::headers INTERFACE IMPORTED)
target_include_directories(Vulkan::headers INTERFACE ${VULKAN_HEADERS})

# Installs the library and its header, with a CMake package (find_package(Zephyl) gives
# Zephyl::zephyl) and a pkg-config file. Both stay valid when the installed tree is moved.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/Zephyl)
install(TARGETS zephyl EXPORT Zephyl INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zephyl TYPE INCLUDE)
install(EXPORT Zephyl NAMESPACE Zephyl:: FILE ZephylConfig.cmake DESTINATION ${package_folder})
write_basic_package_version_file(ZephylConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZephylConfigVersion.cmake DESTINATION ${package_folder})

file(RELATIVE_PATH include_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/zephyl.pc.in zephyl.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zephyl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

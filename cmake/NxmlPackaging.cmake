# Install rules: the library and its two headers, the nxml tool, a CMake
# package (find_package(nxml CONFIG) gives nxml::nxml) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NXML_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nxml)
set(NXML_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS nxml EXPORT nxmlTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nxml)

if(TARGET nxml_cli)
  # An installed tool finds a shared library next to it, wherever the prefix.
  if(BUILD_SHARED_LIBS AND NOT APPLE)
    file(RELATIVE_PATH NXML_BIN_TO_LIB /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(nxml_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${NXML_BIN_TO_LIB}")
  endif()
  install(TARGETS nxml_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT nxmlTargets NAMESPACE nxml:: DESTINATION ${NXML_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/nxmlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nxmlConfig.cmake
  INSTALL_DESTINATION ${NXML_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nxmlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nxmlConfig.cmake ${PROJECT_BINARY_DIR}/nxmlConfigVersion.cmake
  DESTINATION ${NXML_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so an install
# with `cmake --install --prefix DIR` anywhere is found where it landed.
function(nxml_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${NXML_PKGCONFIG_DIR}")
  set(NXML_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH NXML_PC_UP /prefix/${NXML_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" NXML_PC_UP "${NXML_PC_UP}")
  set(NXML_PC_PREFIX "\${pcfiledir}/${NXML_PC_UP}")
endif()
nxml_pc_path(NXML_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
nxml_pc_path(NXML_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(NXML_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(NXML_PC_CFLAGS " -DNXML_SHARED")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/nxml.pc.in ${PROJECT_BINARY_DIR}/nxml.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nxml.pc DESTINATION ${NXML_PKGCONFIG_DIR})

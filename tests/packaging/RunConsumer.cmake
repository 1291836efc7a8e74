# One step of the packaging test, run with cmake -P:
#   MODE=install          installs BUILD_DIR into WORK_DIR/prefix and checks the layout
#   MODE=find_package     builds and runs the consumer with find_package(nxml)
#   MODE=pkg-config       builds and runs the consumer with the flags of nxml.pc
#   MODE=add_subdirectory builds and runs the consumer with nxml's source tree inside
# Other variables: SOURCE_DIR (nxml's), CONSUMER_DIR, CXX, CXX_FLAGS,
# LINK_FLAGS, BUILD_TYPE, GENERATOR.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs the consumer, after ARGN (an environment for it, as NAME=VALUE).
function(run_consumer program)
  run(${CMAKE_COMMAND} -E env ${ARGN} ${program})
  if(NOT run_output MATCHES "^consumer ok, nxml [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the consumer said:\n${run_output}")
  endif()
endfunction()

function(configure_and_build build_dir)
  file(REMOVE_RECURSE ${build_dir})
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build_dir} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build_dir})
endfunction()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${WORK_DIR})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(tool)
  if(WITH_CLI)
    set(tool bin/nxml)
  endif()
  foreach(file include/nxml/NXmlUtils.h include/nxml/NXmlParser.h ${tool}
               lib/cmake/nxml/nxmlConfig.cmake lib/cmake/nxml/nxmlConfigVersion.cmake
               lib/pkgconfig/nxml.pc)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  file(GLOB_RECURSE internal RELATIVE ${prefix} ${prefix}/include/*)
  list(REMOVE_ITEM internal include/nxml/NXmlUtils.h include/nxml/NXmlParser.h)
  if(internal)
    message(FATAL_ERROR "headers installed beyond the public two: ${internal}")
  endif()
  if(WITH_CLI)
    run(${prefix}/bin/nxml --version)
    if(NOT run_output MATCHES "^nxml [0-9]")
      message(FATAL_ERROR "the installed tool said: ${run_output}")
    endif()
  endif()

elseif(MODE STREQUAL "find_package")
  configure_and_build(${WORK_DIR}/find_package -DCMAKE_PREFIX_PATH=${prefix}
                      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
                      -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS})
  run_consumer(${WORK_DIR}/find_package/consumer)

elseif(MODE STREQUAL "pkg-config")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs nxml)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
  set(program ${WORK_DIR}/pkg-config/consumer)
  run(${CXX} -std=c++17 ${cxx_flags} ${CONSUMER_DIR}/consumer.cpp ${pc_flags} ${link_flags}
      -o ${program})
  # Built from pkg-config's flags alone, the program has no run path to a
  # shared library: it is told the library's directory as a user would.
  run_consumer(${program} LD_LIBRARY_PATH=${prefix}/lib)

elseif(MODE STREQUAL "add_subdirectory")
  configure_and_build(${WORK_DIR}/add_subdirectory -DNXML_SOURCE_DIR=${SOURCE_DIR})
  run_consumer(${WORK_DIR}/add_subdirectory/consumer)

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

# cmake -DHELPERS=<RvfHelpers.cmake> -DWORK=<folder> -P check-missing-module.cmake
# A module folder that is not there, or a component folder without any
# <Component>.cmake, stops the configuration with a message naming it.
foreach(call "rvf_add_subdirs(present absent)" "rvf_add_parts(empty)")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK}/present ${WORK}/empty)
  file(WRITE ${WORK}/present/CMakeLists.txt "")
  file(WRITE ${WORK}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(MissingModule LANGUAGES NONE)\n"
    "include(${HELPERS})\n${call}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "${call}: the configuration went on")
  endif()
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
  if(NOT err MATCHES "(absent has no CMakeLists.txt|no <Component>.cmake in .*/empty)")
    message(FATAL_ERROR "${call}: another failure:\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

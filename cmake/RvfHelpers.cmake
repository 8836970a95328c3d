# Adds every listed folder that has a CMakeLists.txt.
function(rvf_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order.
function(rvf_add_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# rvf_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [ENV A=B ...] [LABELS l])
# A GoogleTest executable whose tests are registered one by one with CTest.
# Tests find the engine libraries in lib/ of the build tree and run with the
# leak suppressions of third-party libraries (fontconfig, Qt) that we do not own.
# Tests labelled "tsan" are also what the ThreadSanitizer build builds and runs
# (the target tsan_tests, see make tsan).
function(rvf_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RVF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RVF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(env
    "KVX_ENGINE_DIR=${CMAKE_BINARY_DIR}/lib"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "QT_QPA_PLATFORM=offscreen"
    ${T_ENV})
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY RVF_TSAN_TESTS ${name})
  endif()
  # The environment goes in front of the test command (cmake -E env), for
  # listing the tests too: gtest_discover_tests spreads a list-valued
  # ENVIRONMENT property over property names, which kept all but its first
  # entry from the tests.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
  set(properties)
  if(T_LABELS)
    set(properties PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()

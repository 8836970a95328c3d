# How the build is listed:
#  - a module is a folder with a CMakeLists.txt, added by its parent with
#    rvf_add_subdirs (named modules: each must be there) or
#    rvf_add_all_subdirs (tests, benchmarks, tools: every subfolder);
#  - a module's sources are named in its folder, relative to it; a folder
#    that holds several components (pipeline/, export/), or a module built
#    from several folders (codec/ and its backends), has one <Component>.cmake
#    per component, read by rvf_add_parts, naming its files with
#    ${CMAKE_CURRENT_LIST_DIR}.

# Adds the listed module folders; a missing one is a configuration error.
function(rvf_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "module folder ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Reads every <Component>.cmake of the given folders (default: this folder),
# in name order. A folder without any is a configuration error.
macro(rvf_add_parts)
  set(_rvf_part_dirs ${ARGN})
  if(NOT _rvf_part_dirs)
    set(_rvf_part_dirs .)
  endif()
  foreach(_rvf_dir IN LISTS _rvf_part_dirs)
    file(GLOB _rvf_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_rvf_dir}/*.cmake)
    if(NOT _rvf_parts)
      message(FATAL_ERROR "no <Component>.cmake in ${CMAKE_CURRENT_SOURCE_DIR}/${_rvf_dir}")
    endif()
    list(SORT _rvf_parts)
    foreach(_rvf_part IN LISTS _rvf_parts)
      include(${_rvf_part})
    endforeach()
  endforeach()
endmacro()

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
  target_link_libraries(${name} PRIVATE ${T_LIBS} rvf_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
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

# rvf_install_man_page(NAME.SECTION): the manual page beside the calling
# CMakeLists.txt, with @PROJECT_VERSION@ and @RVF_RELEASE_DATE@ filled in,
# installed gzip-compressed as Debian wants it.
function(rvf_install_man_page page)
  string(REGEX MATCH "[0-9]$" section ${page})
  configure_file(${page} ${CMAKE_CURRENT_BINARY_DIR}/${page} @ONLY)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/${page} > ${gz}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page} VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

# Helpers shared by every CMakeLists.txt of the tree.

find_package(GTest)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
endif()

# hx700_add_test(NAME SOURCES src... [LIBS lib...] [NATIVE_ONLY] [TIMEOUT s])
# One GoogleTest program, run by CTest as one test. The program links the test
# build's except file (global lock, fatal handler). NATIVE_ONLY marks programs
# that start other programs of the build or re-run themselves (death tests):
# they cannot run under user-mode emulation of the target.
function(hx700_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hx700_test_support hx700_test_except GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit)
  if(T_NATIVE_ONLY)
    list(APPEND labels native-only)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "HX700_BUILD_DIR=${CMAKE_BINARY_DIR};HX700_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# hx700_add_bench(NAME SOURCES src... [LIBS lib...])
function(hx700_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} hx700_test_except benchmark::benchmark Threads::Threads)
endfunction()

# hx700_include_components()
# Includes every <component>.cmake file of the calling folder, in name order,
# so that components add their targets and tests without editing one shared
# list.
macro(hx700_include_components)
  file(GLOB _hx700_components CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _hx700_components)
  foreach(_hx700_component ${_hx700_components})
    include(${_hx700_component})
  endforeach()
endmacro()

# Driver requests through the power manager's host stand-in.
if(TARGET hx700_test_support AND benchmark_FOUND)
  hx700_add_bench(pman_ioctl SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pman_ioctl.cpp
    LIBS hx700_pman_device hx700_test_support)
  target_compile_definitions(pman_ioctl PRIVATE HX700_DEFAULT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(pman_ioctl pman_sim)
endif()

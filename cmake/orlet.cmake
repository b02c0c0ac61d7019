# orlet_layer(NAME DIRS... [DEPS ...]): one static library from every source in the folders.
function(orlet_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/code/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/code)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${ORLET_UNITY} UNITY_BUILD_BATCH_SIZE 16)
  # The sanitized debug tree optimises the layers a little, as the sanitizers' own guides advise:
  # the decoders' damaged-file tests run several times faster and nothing goes unchecked.
  if(ORLET_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# orlet_test(NAME DIR LIBS...): one GoogleTest binary from every test source in tests/DIR.
function(orlet_test name dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  add_executable(${name} ${test_sources} ${CMAKE_SOURCE_DIR}/tests/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${ORLET_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  # Each test takes a display of the test script's pool, so window tests run side by side.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RESOURCE_GROUPS displays:1)
endfunction()

# Options that undo the program's vector options, for the code that must run on any x86-64
# processor (the load-time processor check).
set(ORLET_BASELINE_CPU_OPTIONS -mno-avx -mno-avx2 -mno-fma -mno-bmi -mno-bmi2 -mno-lzcnt -mno-popcnt -mno-f16c)

# Common flags and the helpers every layer and test suite uses.

function(norvash_apply_common_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror=switch -Werror=return-type -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
  if(NORVASH_SANITIZE)
    # Every undefined-behaviour check but vptr, null, alignment and
    # pointer-overflow. The last three put a check and a static record at
    # each pointer use of every inlined template: two fifths of the compile
    # time and four fifths of each object's data. A null or stray pointer's
    # access still stops under AddressSanitizer, with its stack.
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize=vptr,null,alignment,pointer-overflow
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

set(NORVASH_UNITY_BATCH 8 CACHE STRING "Sources of one layer compiled as one unit (1: each alone)")

# One library per layer, built from every source file below its folder:
# static, or shared where NORVASH_SHARED_LAYERS is on.
# norvash_add_layer(<name> <folder> LINK <targets...>)
function(norvash_add_layer name folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${folder}/*.cpp" "${folder}/*.h")
  # A layer whose first sources have not arrived yet still forms a target.
  set(placeholder "${CMAKE_BINARY_DIR}/layer_placeholders/${name}.cpp")
  if(NOT EXISTS "${placeholder}")
    file(WRITE "${placeholder}" "// Keeps the ${name} target non-empty.\n")
  endif()
  if(NORVASH_SHARED_LAYERS)
    add_library(${name} SHARED ${sources} "${placeholder}")
  else()
    add_library(${name} STATIC ${sources} "${placeholder}")
  endif()
  # A layer's sources include much the same headers (Qt, coroutines, JSON),
  # so they compile in batches, each batch as one unit. File-local names
  # must therefore differ between the sources of one layer.
  if(NORVASH_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NORVASH_UNITY_BATCH})
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/app")
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  norvash_apply_common_flags(${name})
endfunction()

set(NORVASH_TEST_UNITY_BATCH 8 CACHE STRING "Test sources of one suite compiled as one unit (1: each alone)")

# One test executable per folder under tests/, registered with CTest.
# norvash_add_test_suite(<name> <folder> [TIMEOUT <seconds a test may take, 120
# unless given>] LINK <targets...>)
function(norvash_add_test_suite name folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  add_executable(${name} ${sources})
  # A suite's sources share most of what they instantiate (the test
  # framework, coroutines, widgets), so they compile in batches, each batch
  # as one unit. File-local names must therefore differ between the sources
  # of one suite; the compiler names any that repeat.
  if(NORVASH_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NORVASH_TEST_UNITY_BATCH})
  endif()
  target_link_libraries(${name} PRIVATE norvash_test_support ${ARG_LINK})
  norvash_apply_common_flags(${name})
  norvash_fixed_address(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  norvash_register_test_groups(${name} ${ARG_TIMEOUT})
endfunction()

# Test programs start many times in a run. Linked at a fixed address, a
# sanitizer build's program has no millions of relocations for the loader to
# apply at each start.
function(norvash_fixed_address target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

set(NORVASH_TEST_GROUP_SIZE 8 CACHE STRING "Most tests of one suite that CTest runs in one process")
set(NORVASH_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Asia/Seoul;LC_ALL=C.UTF-8;NORVASH_BACKGROUND_PRIORITY=normal")

# Registers a suite's tests with CTest in groups of one test suite each (at
# most NORVASH_TEST_GROUP_SIZE tests), listed when CTest starts, as
# gtest_discover_tests' PRE_TEST mode does for single tests.
function(norvash_register_test_groups target timeout)
  set(groups_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "set(NORVASH_SUITE [==[${target}]==])
set(NORVASH_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(NORVASH_GROUPS_FILE [==[${groups_file}]==])
set(NORVASH_GROUP_SIZE ${NORVASH_TEST_GROUP_SIZE})
set(NORVASH_TEST_TIMEOUT ${timeout})
set(NORVASH_TEST_ENVIRONMENT [==[${NORVASH_TEST_ENVIRONMENT}]==])
if(EXISTS \"\${NORVASH_SUITE_EXE}\")
  if(NOT EXISTS \"\${NORVASH_GROUPS_FILE}\" OR \"\${NORVASH_SUITE_EXE}\" IS_NEWER_THAN \"\${NORVASH_GROUPS_FILE}\")
    include([==[${CMAKE_SOURCE_DIR}/cmake/NorvashTestGroups.cmake]==])
  endif()
  include(\"\${NORVASH_GROUPS_FILE}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Writes bin/norvash-test-paths.txt, the checkout's folders the test and
# benchmark programs read at run time (tests/support/TestPaths.h). Compiled
# in, they would make every object of a suite differ from one checkout to the
# next, and a fresh clone would miss the compiler cache.
function(norvash_write_test_paths)
  file(CONFIGURE OUTPUT "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/norvash-test-paths.txt"
    CONTENT "tests=${CMAKE_SOURCE_DIR}/tests\nthird_party=${NORVASH_THIRD_PARTY_DIR}\n" @ONLY)
endfunction()

# Run by CTest before the tests (see norvash_add_test_suite): lists the tests
# of one suite executable and registers them in groups, one process per group
# instead of one per test. A sanitizer build's test program costs seconds to
# start, which a thousand one-test processes would pay a thousand times.
#
# In: NORVASH_SUITE (the suite's name), NORVASH_SUITE_EXE, NORVASH_GROUPS_FILE
# (written here), NORVASH_GROUP_SIZE (most tests in one group),
# NORVASH_TEST_TIMEOUT (seconds a test may take), NORVASH_TEST_ENVIRONMENT.

execute_process(
  COMMAND "${NORVASH_SUITE_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result
  TIMEOUT 120)
if(NOT listing_result EQUAL 0)
  # A suite that cannot list its tests fails as one test that says why.
  file(WRITE "${NORVASH_GROUPS_FILE}"
    "add_test([==[${NORVASH_SUITE}.listing]==] \"${CMAKE_COMMAND}\" -E echo [==[${NORVASH_SUITE_EXE} --gtest_list_tests failed (${listing_result}): ${listing_errors}]==])\n"
    "set_tests_properties([==[${NORVASH_SUITE}.listing]==] PROPERTIES WILL_FAIL TRUE)\n")
  return()
endif()

# "Suite." lines open a test suite; indented lines name its tests. Comments
# after "#" (type and value parameters) are not part of the name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(group "")
set(group_count 0)
set(group_index 0)

macro(norvash_flush_group)
  if(group_count GREATER 0)
    if(group_index EQUAL 0 AND NOT pending_more)
      set(test_name "${NORVASH_SUITE}/${suite_name}")
    else()
      math(EXPR shown "${group_index} + 1")
      set(test_name "${NORVASH_SUITE}/${suite_name}/${shown}")
    endif()
    list(JOIN group ":" filter)
    math(EXPR timeout "${NORVASH_TEST_TIMEOUT} * ${group_count}")
    string(APPEND script
      "add_test([==[${test_name}]==] \"${NORVASH_SUITE_EXE}\" [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES TIMEOUT ${timeout} ENVIRONMENT [==[${NORVASH_TEST_ENVIRONMENT}]==])\n")
    math(EXPR group_index "${group_index} + 1")
  endif()
  set(group "")
  set(group_count 0)
endmacro()

# Collects the suites first, so that a suite split over several groups
# numbers them.
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    set(suite "${stripped}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  else()
    list(APPEND tests_of_${suite} "${suite}${stripped}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  string(REGEX REPLACE "\\.$" "" suite_name "${suite}")
  set(group_index 0)
  list(LENGTH tests_of_${suite} total)
  set(seen 0)
  foreach(test IN LISTS tests_of_${suite})
    list(APPEND group "${test}")
    math(EXPR group_count "${group_count} + 1")
    math(EXPR seen "${seen} + 1")
    if(group_count EQUAL NORVASH_GROUP_SIZE)
      if(seen LESS total)
        set(pending_more TRUE)
      else()
        set(pending_more FALSE)
      endif()
      norvash_flush_group()
    endif()
  endforeach()
  set(pending_more FALSE)
  norvash_flush_group()
endforeach()

file(WRITE "${NORVASH_GROUPS_FILE}" "${script}")

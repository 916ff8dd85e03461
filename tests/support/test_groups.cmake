# Turns the tests of one GoogleTest program into ctest tests: each long suite (one that
# COSTS_FILE lists) is a ctest test of its own, each test of a suite of long tests (whose
# tests COSTS_FILE lists one by one) too, the short suites run together in batches
# of up to SHORT_BATCH suites (--gtest_filter=A.*:B.*, the ctest test named after them
# all), each in one process, so that starting the process, the sanitizers and the
# embedded database engine (a fifth of a second to a second of CPU time for the sanitized
# programs) is paid once per batch instead of once per test or suite. GoogleTest's own
# output still names every test that runs and every test that fails.
#
# Run by ctest before the tests (the program lists its tests with --gtest_list_tests,
# so a new test or suite needs no edit anywhere), with these variables set:
#   TEST_EXECUTABLE   the program
#   TEST_PREFIX       put before every ctest name (two programs may hold suites of the
#                     same name; a ctest name must be unique)
#   TESTS_FILE        the file of add_test() calls written here and included by ctest
#   TEST_LABEL        the ctest label of every test of the program
#   TEST_ENVIRONMENT  the ENVIRONMENT property (a list)
#   OWN_PROCESS       suites whose tests each need a process of their own (regular
#                     expressions, matched against the whole suite name)
#   SUITE_ALONE       suites that need a process without other suites (regular
#                     expressions, matched against the whole suite name)
#   TIMEOUT_BASE, TIMEOUT_PER_TEST
#                     a group's time-out: the base plus this much per test of it
#   DISCOVERY_TIMEOUT seconds the listing may take
#   COSTS_FILE        the seconds of the long suites, or of the tests of a suite of long
#                     tests (default: test_costs.txt beside this file): each test's COST, so
#                     that a parallel ctest starts the longest first
#   SHORT_BATCH       at most this many short suites run in one process (default 8)

function(pelvar_quote out value)
  # A bracket argument that no test name can end early.
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE listing_rc
  TIMEOUT ${DISCOVERY_TIMEOUT})
if(NOT listing_rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${listing_rc}):\n${listing}\n${listing_err}")
endif()

# The listing: "Suite." lines (a typed suite adds "  # TypeParam = ..."), then
# "  Test" lines (a value-parameterised test adds "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

# "name seconds" lines, "#" comments.
if(NOT DEFINED COSTS_FILE)
  set(COSTS_FILE "${CMAKE_CURRENT_LIST_DIR}/test_costs.txt")
endif()
set(cost_names "")
set(cost_seconds "")
if(COSTS_FILE AND EXISTS "${COSTS_FILE}")
  file(STRINGS "${COSTS_FILE}" cost_lines REGEX "^[^#]")
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^([^ ]+) +([0-9]+)$")
      list(APPEND cost_names "${CMAKE_MATCH_1}")
      list(APPEND cost_seconds "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

if(NOT DEFINED SHORT_BATCH)
  set(SHORT_BATCH 8)
endif()

set(script "# Written by test_groups.cmake from the listing of ${TEST_EXECUTABLE}\n")
pelvar_quote(exe "${TEST_EXECUTABLE}")
pelvar_quote(env "${TEST_ENVIRONMENT}")

# One ctest test: the GoogleTest filter of its tests, the number of its tests.
function(pelvar_add_group filter count)
  math(EXPR timeout "${TIMEOUT_BASE} + ${TIMEOUT_PER_TEST} * ${count}")
  set(cost 0)
  list(FIND cost_names "${TEST_PREFIX}${filter}" at)
  if(at GREATER -1)
    list(GET cost_seconds ${at} cost)
  endif()
  pelvar_quote(name "${TEST_PREFIX}${filter}")
  pelvar_quote(filter_arg "--gtest_filter=${filter}")
  string(APPEND script
    "add_test(${name} ${exe} ${filter_arg})\n"
    "set_tests_properties(${name} PROPERTIES LABELS ${TEST_LABEL} TIMEOUT ${timeout} COST ${cost} ENVIRONMENT ${env})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# out: whether suite matches one of the regular expressions patterns, as a whole.
function(pelvar_suite_matches out suite patterns)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pattern IN LISTS patterns)
    if(suite MATCHES "^(${pattern})$")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(batch "")
set(batch_suites 0)
set(batch_tests 0)
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_" OR NOT tests_of_${suite})
    continue()
  endif()
  pelvar_suite_matches(alone "${suite}" "${OWN_PROCESS}")
  # A suite whose tests COSTS_FILE lists one by one ("Suite.Test seconds") runs one
  # process per test: its tests are long enough that two cores run two of them at once,
  # and each has a time-out of its own.
  foreach(test IN LISTS tests_of_${suite})
    list(FIND cost_names "${TEST_PREFIX}${suite}.${test}" at)
    if(at GREATER -1)
      set(alone TRUE)
    endif()
  endforeach()
  list(LENGTH tests_of_${suite} count)
  if(alone)
    foreach(test IN LISTS tests_of_${suite})
      if(NOT test MATCHES "^DISABLED_")
        pelvar_add_group("${suite}.${test}" 1)
      endif()
    endforeach()
    continue()
  endif()
  pelvar_suite_matches(by_itself "${suite}" "${SUITE_ALONE}")
  list(FIND cost_names "${TEST_PREFIX}${suite}.*" at)
  if(at GREATER -1 OR by_itself)
    pelvar_add_group("${suite}.*" ${count})
    continue()
  endif()
  if(batch)
    string(APPEND batch ":")
  endif()
  string(APPEND batch "${suite}.*")
  math(EXPR batch_suites "${batch_suites} + 1")
  math(EXPR batch_tests "${batch_tests} + ${count}")
  if(batch_suites GREATER_EQUAL SHORT_BATCH)
    pelvar_add_group("${batch}" ${batch_tests})
    set(batch "")
    set(batch_suites 0)
    set(batch_tests 0)
  endif()
endforeach()
if(batch)
  pelvar_add_group("${batch}" ${batch_tests})
endif()
file(WRITE "${TESTS_FILE}" "${script}")

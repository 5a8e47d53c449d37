# Run by ctest, not by cmake: registers a test program as a few ctest tests,
# each running one shard of its tests (GoogleTest's own sharding: test i runs in
# shard i mod n, so a long suite spreads over the shards). A test program's
# start in the sanitizer build costs about half a CPU-second (the sanitizers'
# set-up, and the leak check scanning tens of megabytes of check records at
# exit): paid once per test or per suite, that was most of the suite's time, and
# it grew with every test. Death tests still start the program again for each
# dying statement.
#
# Expects kv_program (the test program), kv_area (the ctest name prefix),
# kv_list (the file that records the shards), kv_filter (a GoogleTest filter,
# or empty), kv_tests_per_shard, kv_working_directory and kv_environment (a
# list of NAME=value).

if(NOT EXISTS "${kv_program}")
  # Reported as a failing test rather than silently running nothing.
  add_test("${kv_area}/NOT_BUILT" "${kv_program}")
  return()
endif()

set(kv_filter_argument "")
if(kv_filter)
  set(kv_filter_argument "--gtest_filter=${kv_filter}")
endif()

if(NOT EXISTS "${kv_list}" OR "${kv_program}" IS_NEWER_THAN "${kv_list}")
  execute_process(COMMAND "${kv_program}" --gtest_list_tests ${kv_filter_argument}
    WORKING_DIRECTORY "${kv_working_directory}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "${kv_program} --gtest_list_tests failed (${result}):\n${listing}${errors}")
    add_test("${kv_area}/NOT_LISTED" "${kv_program}" --gtest_list_tests)
    return()
  endif()
  # Suites start in the first column, their tests are indented by two spaces;
  # GoogleTest runs nothing disabled unless asked.
  # (Characters that would split or join list items are of no interest here.)
  string(REGEX REPLACE "[][;\\]" "_" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(count 0)
  set(suite_disabled FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      if(NOT suite_disabled AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR count "${count} + 1")
      endif()
    elseif(line MATCHES "^([^ ]+)\\.")
      if(CMAKE_MATCH_1 MATCHES "(^|/)DISABLED_")
        set(suite_disabled TRUE)
      else()
        set(suite_disabled FALSE)
      endif()
    endif()
  endforeach()
  set(content "")
  if(count GREATER 0)
    math(EXPR shards "(${count} + ${kv_tests_per_shard} - 1) / ${kv_tests_per_shard}")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(name "${kv_area}/shard_${number}_of_${shards}")
      set(arguments "--gtest_brief=1")
      if(kv_filter_argument)
        string(APPEND arguments " [==[${kv_filter_argument}]==]")
      endif()
      string(APPEND content "add_test([==[${name}]==] [==[${kv_program}]==] ${arguments})\n")
      string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${kv_working_directory}]==]"
        " ENVIRONMENT [==[${kv_environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}]==]"
        " SKIP_RETURN_CODE 77)\n")
    endforeach()
  endif()
  file(WRITE "${kv_list}" "${content}")
endif()
include("${kv_list}")

# Run by ctest, not by cmake: registers one test per GoogleTest suite of a test
# program. A suite runs as one process: the program's start (a sanitizer
# build's shadow memory, global registration, the leak check at exit) costs
# about half a CPU-second, which once per test made up most of the suite's
# time. Tests of a suite already share a fixture; a fault that only shows in a
# fresh process is still caught by the death tests, which start the program
# again.
#
# Expects kv_program (the test program), kv_area (the ctest name prefix),
# kv_list (the file listing the suites), kv_working_directory and
# kv_environment (a list of NAME=value).

if(NOT EXISTS "${kv_program}")
  # Reported as a failing test rather than silently running nothing.
  add_test("${kv_area}/NOT_BUILT" "${kv_program}")
  return()
endif()

if(NOT EXISTS "${kv_list}" OR "${kv_program}" IS_NEWER_THAN "${kv_list}")
  execute_process(COMMAND "${kv_program}" --gtest_list_tests
    WORKING_DIRECTORY "${kv_working_directory}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "${kv_program} --gtest_list_tests failed (${result}):\n${listing}${errors}")
    add_test("${kv_area}/NOT_LISTED" "${kv_program}" --gtest_list_tests)
    return()
  endif()
  # A suite's line starts in the first column and ends its name with a dot
  # (a typed suite adds "  # TypeParam = ..."); its tests are indented.
  string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    # GoogleTest runs no disabled suite unless asked.
    if(NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endforeach()
  set(content "")
  foreach(suite IN LISTS suites)
    string(APPEND content "add_test([==[${kv_area}/${suite}]==] [==[${kv_program}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND content "set_tests_properties([==[${kv_area}/${suite}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${kv_working_directory}]==]"
      " ENVIRONMENT [==[${kv_environment}]==]"
      " SKIP_RETURN_CODE 77)\n")
  endforeach()
  file(WRITE "${kv_list}" "${content}")
endif()
include("${kv_list}")

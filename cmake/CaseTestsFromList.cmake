# Run by CTest, from the file hook_chain_add_case_tests generates: reads the
# case names from `${emulator} ${suite} --list` and writes to ${tests_file} one
# add_test for each, with ${prefix} before its name. The contract cases are
# those that only `SUITE_CONTRACT=1 ${suite} --list` lists; their tests run
# with SUITE_CONTRACT=1.
function(hook_chain_list_cases contract out_names)
  if(contract)
    set(ENV{SUITE_CONTRACT} 1)
  else()
    unset(ENV{SUITE_CONTRACT})
  endif()
  execute_process(COMMAND ${emulator} "${suite}" --list
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  unset(ENV{SUITE_CONTRACT})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the cases of ${suite} (${status}): ${errors}")
  endif()
  # One line "<name>: test" per case, then a line with the counts.
  string(REPLACE "\r" "" listing "${listing}")
  string(REGEX MATCHALL "[^\n]+: test\n" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ": test\n$" "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

hook_chain_list_cases(FALSE seven)
hook_chain_list_cases(TRUE all)

set(command "")
foreach(word IN LISTS emulator)
  string(APPEND command "[==[${word}]==] ")
endforeach()
string(APPEND command "[==[${suite}]==]")

# A test passes when its one case ran and passed: a run that selects no case
# (a contract case without its switch) must not pass by running nothing.
set(tests "")
foreach(name IN LISTS all)
  set(test "[==[${prefix}${name}]==]")
  string(APPEND tests "add_test(${test} ${command} --exact [==[${name}]==])\n")
  string(APPEND tests "set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "
                      "[==[test result: ok\\. 1 passed;]==])\n")
  list(FIND seven "${name}" among_seven)  # CTest's scripts know no IN_LIST
  if(among_seven EQUAL -1)
    string(APPEND tests "set_tests_properties(${test} PROPERTIES ENVIRONMENT SUITE_CONTRACT=1)\n")
  endif()
endforeach()
file(WRITE "${tests_file}" "${tests}")

cmake_minimum_required(VERSION 3.25)
# The real pkexec test and the polkit install test, each with a part of its
# set-up missing: without CI each ends as skipped with the reason, in CI
# (environment CI set) each fails with that same reason. The pkexec test
# stops before it starts anything, so nothing of the machine is touched.
# Missing root is the one skip CI keeps (the privilege is what is missing).
# Arguments: BINARY_DIR, SOURCE_DIR (sysint/tests), PROGRAM_DIR, WORK_DIR.
set(errors)

# Runs a test command with CI set or unset; its exit code and output.
function(run_test ci out_rc out_text)
  if(ci)
    set(env CI=true)
  else()
    set(env --unset=CI)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${ARGN}
    OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE rc)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

# case: what is missing; skip_rc: the exit code of a skip (77 for the script,
# 0 with a "skipped:" line for the cmake script); named: the reason's words.
function(expect_skip_and_ci_failure case skip_rc named)
  run_test(OFF rc text ${ARGN})
  if(NOT rc EQUAL skip_rc OR NOT text MATCHES "skipped: ([^\n]*)")
    set(errors "${errors}${case}, without CI: exit ${rc}, not a skip:\n${text}\n" PARENT_SCOPE)
    return()
  endif()
  set(reason "${CMAKE_MATCH_1}")
  if(NOT reason MATCHES "${named}")
    set(errors "${errors}${case}, without CI: the reason \"${reason}\" does not name ${named}\n" PARENT_SCOPE)
  endif()
  run_test(ON rc text ${ARGN})
  if(root_only_skip)
    # Without root the pkexec test cannot start in CI either: a skip.
    set(expected_rc ${skip_rc})
  else()
    set(expected_rc 1)
  endif()
  # CMake wraps the lines of an error.
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(FIND "${text}" "${reason}" at)
  if(NOT rc EQUAL expected_rc OR at EQUAL -1)
    set(errors "${errors}${case}, in CI: exit ${rc} (wanted ${expected_rc}) or no \"${reason}\" in:\n${text}\n"
      PARENT_SCOPE)
  endif()
endfunction()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(root_only_skip OFF)
set(agent_named "/nonexistent")
# Where the machine lacks more than Xvfb, the first thing missing is named;
# in CI everything else is there.
set(xvfb_named ".")
if(NOT "$ENV{CI}" STREQUAL "")
  set(xvfb_named "Xvfb")
endif()
if(NOT uid STREQUAL "0")
  set(root_only_skip ON)
  set(agent_named "needs root")
  set(xvfb_named "needs root")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/bin)

# The pkexec test's agent program is missing.
expect_skip_and_ci_failure("agent missing" 77 "${agent_named}"
  ${SOURCE_DIR}/real_pkexec.sh ${BINARY_DIR} /nonexistent ${CMAKE_COMMAND})

# Xvfb is not on PATH: a PATH that holds only the other programs the test
# asks for before it starts.
foreach(program id ls head dbus-daemon xdotool xev xhost setpriv script unshare pkaction)
  find_program(found_${program} ${program} NO_CACHE)
  if(found_${program})
    file(CREATE_LINK ${found_${program}} ${WORK_DIR}/bin/${program} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${WORK_DIR}/bin/id)
  string(APPEND errors "no id program to make the PATH without Xvfb with\n")
else()
  # Any program stands for the agent: the test stops before it starts one.
  expect_skip_and_ci_failure("Xvfb not on PATH" 77 "${xvfb_named}"
    ${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/bin ${SOURCE_DIR}/real_pkexec.sh ${BINARY_DIR} ${CMAKE_COMMAND}
      ${CMAKE_COMMAND})
endif()

# The install test without xmllint (root does not matter to it).
set(root_only_skip OFF)
expect_skip_and_ci_failure("no xmllint" 0 "xmllint"
  ${CMAKE_COMMAND} -DBINARY_DIR=${BINARY_DIR} -DXMLLINT= -DPROGRAM_DIR=${PROGRAM_DIR}
    -DWORK_DIR=${WORK_DIR}/install -P ${SOURCE_DIR}/polkit_install.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
if(errors)
  message(FATAL_ERROR "${errors}")
endif()

cmake_minimum_required(VERSION 3.25)
# cmake --install into two prefixes (below WORK_DIR through DESTDIR): each time
# the polkit actions go to the one folder polkitd reads, every action's program
# is the program installed under that prefix, the file is valid against
# polkit's DTD, and no file is installed twice.
# Arguments: BINARY_DIR, PROGRAM_DIR (relative to the prefix), WORK_DIR, XMLLINT.
# Without xmllint or polkit's DTD the DTD check cannot run: the other checks
# still do, and the test then ends as skipped with the reason (ctest takes the
# line "skipped: the actions were not checked ..." for a skip), never as a pass;
# in CI (environment CI set) it fails with that reason.
set(polkit_actions /usr/share/polkit-1/actions)
set(polkit_dtd /usr/share/polkit-1/policyconfig-1.dtd)
set(policy com.morrowfen.klendura.policy)

function(fail)
  file(REMOVE_RECURSE ${WORK_DIR})
  message(FATAL_ERROR ${ARGN})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
foreach(prefix /usr /opt/klendura)
  set(root ${WORK_DIR}/root)
  file(REMOVE_RECURSE ${root})
  set(ENV{DESTDIR} ${root})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("install with --prefix ${prefix} failed:\n${log}")
  endif()

  # Every destination once ("Installing:" or "Up-to-date:", never both or twice).
  string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]*" lines "${log}")
  set(seen)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^-- [^:]*: " "" path "${line}")
    string(REGEX REPLACE " -> .*" "" path "${path}")
    if(path IN_LIST seen)
      fail("installed twice with --prefix ${prefix}: ${path}")
    endif()
    list(APPEND seen "${path}")
  endforeach()

  set(file ${root}${polkit_actions}/${policy})
  if(NOT EXISTS ${file})
    file(GLOB_RECURSE found RELATIVE ${root} ${root}/*.policy)
    fail("with --prefix ${prefix} the actions are not in ${polkit_actions} but at: ${found}")
  endif()
  file(READ ${file} text)
  string(REGEX MATCHALL "<action id=\"[^\"]*\"" ids "${text}")
  string(REGEX MATCHALL "exec.path\">[^<]*<" paths "${text}")
  list(LENGTH ids id_count)
  list(LENGTH paths path_count)
  if(NOT id_count EQUAL 2 OR NOT path_count EQUAL 2)
    fail("with --prefix ${prefix}: ${id_count} actions, ${path_count} programs in\n${text}")
  endif()
  foreach(program kdura kdsystem)
    set(wanted ${prefix}/${PROGRAM_DIR}/${program})
    if(NOT "exec.path\">${wanted}<" IN_LIST paths)
      fail("with --prefix ${prefix} no action runs ${wanted}: ${paths}")
    endif()
    if(NOT EXISTS ${root}${wanted} OR IS_DIRECTORY ${root}${wanted})
      fail("with --prefix ${prefix} the action's program ${wanted} was not installed")
    endif()
  endforeach()

  if(NOT XMLLINT)
    set(skipped "xmllint is not installed (libxml2-utils)")
  elseif(NOT EXISTS ${polkit_dtd})
    set(skipped "polkit's DTD ${polkit_dtd} is missing (polkitd)")
  else()
    execute_process(COMMAND ${XMLLINT} --noout --dtdvalid ${polkit_dtd} ${file}
      OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      fail("the actions do not match polkit's DTD:\n${out}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(skipped)
  if(NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "the set-up is incomplete (CI): the actions were not checked against polkit's DTD: ${skipped}")
  endif()
  message("skipped: the actions were not checked against polkit's DTD: ${skipped}")
endif()

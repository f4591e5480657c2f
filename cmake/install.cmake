# cmake --install: every program and the extension's libraries into the one
# program folder (each finds its siblings in its own folder), and kdura also
# on the PATH when that folder is another; the file manager's module too
# (machine-wide registration links it from there). One rule per file.
# Included last, once every target exists.
foreach(target kdura kdsystem kdshell kdshell64 kdshell_nautilus)
  if(TARGET ${target})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${KD_INSTALL_PROGRAM_DIR}
      LIBRARY DESTINATION ${KD_INSTALL_PROGRAM_DIR})
  endif()
endforeach()

if(TARGET kdura AND NOT KD_INSTALL_PROGRAM_DIR STREQUAL CMAKE_INSTALL_BINDIR)
  # Relative, so that the link holds under any prefix and DESTDIR.
  file(RELATIVE_PATH kd_link_target /${CMAKE_INSTALL_BINDIR} /${KD_INSTALL_PROGRAM_DIR}/kdura)
  install(CODE "
    set(kd_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${kd_bin}\")
    message(STATUS \"Installing: \${kd_bin}/kdura -> ${kd_link_target}\")
    file(CREATE_LINK \"${kd_link_target}\" \"\${kd_bin}/kdura\" SYMBOLIC)
  ")
endif()

# cmake --install: every program and the extension's libraries into the one
# program folder (each finds its siblings in its own folder), and kdura also
# on the PATH when that folder is another; the file manager's module too
# (machine-wide registration links it from there); kdura's desktop entry and
# the polkit actions. One rule per file, each an install(FILES) or
# install(TARGETS) rule, so that install_manifest.txt names every file
# installed and removing what it names uninstalls everything.
# Included last, once every target exists.
foreach(target kdura kdsystem kdshell kdshell64 kdshell_nautilus)
  if(TARGET ${target})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${KD_INSTALL_PROGRAM_DIR}
      LIBRARY DESTINATION ${KD_INSTALL_PROGRAM_DIR})
  endif()
endforeach()

set(kd_install_files ${PROJECT_BINARY_DIR}/install_files)

if(TARGET kdura AND NOT KD_INSTALL_PROGRAM_DIR STREQUAL CMAKE_INSTALL_BINDIR)
  # Relative, so that the link holds under any prefix and DESTDIR; installed
  # as the link it is.
  file(RELATIVE_PATH kd_link_target /${CMAKE_INSTALL_BINDIR} /${KD_INSTALL_PROGRAM_DIR}/kdura)
  file(MAKE_DIRECTORY ${kd_install_files}/bin)
  file(CREATE_LINK ${kd_link_target} ${kd_install_files}/bin/kdura SYMBOLIC)
  install(FILES ${kd_install_files}/bin/kdura DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# kd_install_naming_programs(<template> <destination>)
#   A file that names the installed programs by their absolute paths
#   (@KD_INSTALLED_PROGRAM_DIR@ in the template), installed with install(FILES).
#   It is written into the build tree for the configured prefix, and again at
#   install time, just before it is installed, for the prefix cmake --install
#   uses (--prefix).
function(kd_install_naming_programs template destination)
  cmake_path(GET template STEM LAST_ONLY name)
  set(out ${kd_install_files}/${name})
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
  cmake_path(APPEND prefix ${KD_INSTALL_PROGRAM_DIR} OUTPUT_VARIABLE KD_INSTALLED_PROGRAM_DIR)
  cmake_path(NORMAL_PATH KD_INSTALLED_PROGRAM_DIR)
  configure_file(${template} ${out} @ONLY)
  install(CODE "
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE kd_prefix)
    cmake_path(APPEND kd_prefix \"${KD_INSTALL_PROGRAM_DIR}\" OUTPUT_VARIABLE KD_INSTALLED_PROGRAM_DIR)
    cmake_path(NORMAL_PATH KD_INSTALLED_PROGRAM_DIR)
    configure_file(\"${template}\" \"${out}\" @ONLY)
  ")
  install(FILES ${out} DESTINATION ${destination})
endfunction()

# The desktop entry, with the icon that app/resources installs (Icon=kdura).
kd_install_naming_programs(${PROJECT_SOURCE_DIR}/app/install/kdura.desktop.in ${CMAKE_INSTALL_DATADIR}/applications)
# The polkit actions go to the one folder polkitd reads, whatever the prefix.
kd_install_naming_programs(${PROJECT_SOURCE_DIR}/sysint/polkit/com.morrowfen.klendura.policy.in ${KD_POLKIT_ACTION_DIR})

# Small helpers shared by every folder's CMakeLists.txt.
#
# kd_library(<name> DIR <src dir> [INCLUDE <dirs>] [DEPS <public libs>] [PRIVATE_DEPS <libs>])
#   A static library of every .cpp/.c in DIR; an interface library while DIR has none.
function(kd_library name)
  cmake_parse_arguments(A "" "DIR" "INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kd_tests(<name> DIR <dir> LIBS <libs> [LABELS <labels>] [PROPERTIES <name value>...])
#   One GoogleTest program of every .cpp in DIR, its cases registered with ctest under the
#   module's label (and further test properties, e.g. a RESOURCE_LOCK). Nothing is built
#   when BUILD_TESTING is off.
#   KD_SOURCE_DIR and KD_BINARY_DIR point tests at fixtures and built helpers.
function(kd_tests name)
  cmake_parse_arguments(A "" "DIR" "LIBS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT BUILD_TESTING OR NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS "${A_LABELS}" ${A_PROPERTIES})
  kd_test_target(${name})
endfunction()

# kd_test_target(<target>...)
#   Counts programs that ctest runs, or that a test needs built, into the target
#   "tests": what a build for the tests alone compiles (the sanitizer builds),
#   without the benchmarks.
add_custom_target(tests)
function(kd_test_target)
  add_dependencies(tests ${ARGN})
endfunction()

# kd_build_tool(<target>)
#   A program the build runs to make sources (tables, images) is built without
#   the sanitizers: they are there for the code the tests run, and a tool built
#   as in the normal build is one the compiler cache already holds.
function(kd_build_tool target)
  foreach(kind COMPILE LINK)
    get_target_property(options ${target} ${kind}_OPTIONS)
    if(options AND KD_SANITIZER_${kind}_OPTIONS)
      list(REMOVE_ITEM options ${KD_SANITIZER_${kind}_OPTIONS})
      set_target_properties(${target} PROPERTIES ${kind}_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()

# Every program and the extension's libraries go into one folder of the build tree,
# so that each finds the others in its own program folder.
# The target "programs" builds them and nothing else (what run.sh needs).
set(KD_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin)
add_custom_target(programs)
function(kd_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KD_PROGRAM_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${KD_PROGRAM_DIR})
  add_dependencies(programs ${target})
endfunction()

# Where `cmake --install` puts the programs and the extension's libraries (one
# folder, as in the build tree). The elevated start names them by this path.
include(GNUInstallDirs)
set(KD_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR} CACHE STRING
  "Folder of the installed programs, relative to the install prefix")

# After a ctest run (CTEST_CUSTOM_POST_TEST, CTestCustom.cmake in the build folder): lists the
# tests that testsupport's MissingTool and SkipTest skipped in that run, each with its reason.
#   cmake -DSKIP_DIR=<folder> -P skipped_tests.cmake
file(GLOB skipped LIST_DIRECTORIES false "${SKIP_DIR}/*")
if(NOT skipped)
  return()
endif()
list(SORT skipped)
list(LENGTH skipped count)
set(text "Skipped on this machine (${count}), and why:")
foreach(file IN LISTS skipped)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" reason)
  string(STRIP "${reason}" reason)
  string(REPLACE "\n" "\n      " reason "${reason}")
  string(APPEND text "\n  ${name}: ${reason}")
endforeach()
# On standard output, after ctest's own list of the tests that did not run.
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")

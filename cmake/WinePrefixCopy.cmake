# kesh_add_wine_test(NAME name ARCH win32|win64 COMMAND ... [WORKING_DIRECTORY dir]
#                    [ENVIRONMENT ...] [LABELS ...]): a test in a Wine prefix of its own.
# The test runs in a copy of the bootstrap's ARCH prefix (scripts/prefix-copy),
# made with its server started by the fixture NAME.prefix-make and removed by
# NAME.prefix-remove after it: no other test shares its server, desktop or
# boxes, so it needs no lock and runs beside every other. CTest adds the two
# steps to any selection that holds the test; they carry its labels, so that
# a selection without the test leaves them out too.
include_guard(GLOBAL)

function(kesh_add_wine_test)
  cmake_parse_arguments(arg "" "NAME;ARCH;WORKING_DIRECTORY" "COMMAND;ENVIRONMENT;LABELS" ${ARGN})
  set(copy ${PROJECT_SOURCE_DIR}/scripts/prefix-copy)
  set(fixture prefix-${arg_NAME})
  add_test(NAME ${arg_NAME}.prefix-make COMMAND ${copy} make ${arg_ARCH} ${arg_NAME})
  add_test(NAME ${arg_NAME}.prefix-remove COMMAND ${copy} remove ${arg_ARCH} ${arg_NAME})
  set_tests_properties(${arg_NAME}.prefix-make PROPERTIES
    FIXTURES_SETUP ${fixture} ENVIRONMENT "${arg_ENVIRONMENT}" TIMEOUT 120)
  set_tests_properties(${arg_NAME}.prefix-remove PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 120)
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${arg_NAME}
    COMMAND ${copy} run ${arg_ARCH} ${arg_NAME} ${arg_COMMAND}
    WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set_tests_properties(${arg_NAME} PROPERTIES
    FIXTURES_REQUIRED ${fixture} ENVIRONMENT "${arg_ENVIRONMENT}")
  if(arg_LABELS)
    set_tests_properties(${arg_NAME} ${arg_NAME}.prefix-make ${arg_NAME}.prefix-remove
      PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# kesh_composition_data(TARGET): gives TARGET the table of
# tools/kesh/text/Compose.cpp, CompositionData.inc, written at build time
# by make_compositions.py from Python's frozen Unicode 3.2 database, so the
# same on every machine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(kesh_composition_data target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(script ${PROJECT_SOURCE_DIR}/tools/kesh/text/make_compositions.py)
  add_custom_command(OUTPUT ${folder}/CompositionData.inc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${Python3_EXECUTABLE} ${script} ${folder}/CompositionData.inc
    DEPENDS ${script} VERBATIM)
  target_sources(${target} PRIVATE ${folder}/CompositionData.inc)
  target_include_directories(${target} PRIVATE ${folder})
endfunction()

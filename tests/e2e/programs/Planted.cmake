# The planted library (planted.c): a DLL of its own entry point, without the
# C runtime, that the planting tests copy under the names of libraries. The
# project-wide compile options are for the C++ programs; its build is the
# same in the win32 tree (end-to-end tests) and the win32-tests tree.
function(add_planted_library)
  add_library(planted SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/planted.c)
  set_target_properties(planted PROPERTIES PREFIX "" COMPILE_OPTIONS ""
                        INTERPROCEDURAL_OPTIMIZATION OFF)
  target_link_options(planted PRIVATE -s -nostdlib -Wl,--entry,_PlantedEntry@12
                      -Wl,--exclude-all-symbols)
  target_link_libraries(planted PRIVATE kernel32)
endfunction()

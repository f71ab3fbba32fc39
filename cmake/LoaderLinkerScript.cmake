# The loader's linker script: the linker's own default, with the tiny .CRT
# (initializer tables, 48 bytes) and .tls (8 bytes of markers: the C++
# run time keeps its thread data in emulated TLS) sections placed inside
# .data. Every section of a PE file takes at least 512 bytes of the file,
# so this saves about 1 KiB in every installer. It also makes sure that
# the loader needs no pseudo relocations. The script is made from
# `ld --verbose` at configure time, so it follows the installed binutils.
function(kesh_loader_linker_script out)
  execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE verbose
                  RESULT_VARIABLE result)
  # The script is the text between the two lines of "=".
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.CRT BLOCK\\(__section_alignment__\\) :\n  {\n([^}]*)  }\n" crt "${script}")
  set(crt_body "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.tls BLOCK\\(__section_alignment__\\) :\n  {\n([^}]*)  }\n" tls "${script}")
  set(tls_body "${CMAKE_MATCH_1}")
  set(data_end "    *(.data_cygwin_nocopy)\n  }\n")
  string(FIND "${script}" "${data_end}" data_at)
  if(NOT result EQUAL 0 OR crt STREQUAL "" OR tls STREQUAL "" OR data_at EQUAL -1)
    message(FATAL_ERROR "the linker's default script has an unexpected shape; "
                        "see cmake/LoaderLinkerScript.cmake")
  endif()
  string(REPLACE "${crt}" "\n" script "${script}")
  string(REPLACE "${tls}" "\n" script "${script}")
  # The TLS start-up's .CRT$XD* tables, which the default script leaves to
  # the orphan rules (they end up after the other .CRT tables), come last.
  string(REPLACE "${data_end}"
         "    *(.data_cygwin_nocopy)\n    . = ALIGN(4);\n${crt_body}    KEEP (*(SORT(.CRT$XD*)))\n    . = ALIGN(4);\n${tls_body}  }\n"
         script "${script}")
  # The loader's start-up applies no pseudo relocations (loader/LeanRuntime.cpp
  # replaces the run time's relocator): a link that would need one fails.
  string(APPEND script "\nASSERT(__rt_psrelocs_end == __rt_psrelocs_start, \"the loader needs pseudo relocations, which its start-up does not apply\")\n")
  file(WRITE ${out} "${script}")
endfunction()

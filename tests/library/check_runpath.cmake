# The programs find the shared library in the build folder and nowhere
# else first: no RUNPATH entry is empty (an empty one is the current
# folder). Run with -DPROGRAMS=<programs> -DLIBRARY=<the shared library>.
cmake_minimum_required(VERSION 3.25)
get_filename_component(lib_dir ${LIBRARY} DIRECTORY)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${program} failed")
  endif()
  if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]")
    message(FATAL_ERROR "${program} has no RUNPATH: it would not find ${LIBRARY}")
  endif()
  set(path "${CMAKE_MATCH_2}")
  # An empty entry: at either end, or two separators in a row.
  if(path STREQUAL "" OR path MATCHES "^:" OR path MATCHES ":$" OR path MATCHES "::")
    message(FATAL_ERROR "${program}: RUNPATH [${path}] holds an empty entry")
  endif()
  string(REPLACE ":" ";" entries "${path}")
  if(NOT lib_dir IN_LIST entries)
    message(FATAL_ERROR "${program}: RUNPATH [${path}] does not name ${lib_dir}")
  endif()
endforeach()

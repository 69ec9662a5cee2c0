# The programs' help and version need no display, and every program tells
# the one version of the project.
#
#   cmake -DMENDAL=path -DTOOL=path -DVERSION=x.y.z -P program_info.cmake
function(run out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(option --help -h --help-all)
  run(help ${MENDAL} ${option})
  if(NOT help MATCHES "--codebank <DIR>" OR NOT help MATCHES "Usage: ")
    message(FATAL_ERROR "mendal ${option} without a display:\n${help}")
  endif()
endforeach()
run(version ${MENDAL} --version)
if(NOT version STREQUAL "mendal ${VERSION}\n")
  message(FATAL_ERROR "mendal --version: '${version}', not ${VERSION}")
endif()
run(version ${TOOL} --version)
if(NOT version STREQUAL "trennic ${VERSION}\n")
  message(FATAL_ERROR "trennic --version: '${version}', not ${VERSION}")
endif()

# A build folder configured without a build type is optimised with debug
# information and carries Debian's hardening flags; a Debug build keeps its
# type and goes without them (they need an optimised build).
#
#   cmake -DSOURCE=dir -DSCRATCH=dir -P build_defaults.cmake
function(configure dir)
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G Ninja -DTRENNIC_BUILD_TESTS=OFF
                          -DTRENNIC_BUILD_GUI=OFF -DTRENNIC_BUILD_BENCH=OFF ${ARGN}
                  OUTPUT_QUIET RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure ${ARGN}: ${err}")
  endif()
endfunction()

function(expect dir type fortified)
  file(STRINGS ${dir}/CMakeCache.txt cached REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT cached STREQUAL "CMAKE_BUILD_TYPE:STRING=${type}")
    message(FATAL_ERROR "${dir}: '${cached}', not ${type}")
  endif()
  file(READ ${dir}/compile_commands.json commands)
  string(FIND "${commands}" "-D_FORTIFY_SOURCE=2" at)
  string(FIND "${commands}" "-fstack-protector-strong" stack)
  file(READ ${dir}/build.ninja ninja)
  string(FIND "${ninja}" "-Wl,-z,now" now)
  if(fortified AND (at LESS 0 OR stack LESS 0 OR now LESS 0))
    message(FATAL_ERROR "${dir}: the hardening flags are missing")
  elseif(NOT fortified AND NOT at LESS 0)
    message(FATAL_ERROR "${dir}: a ${type} build is fortified")
  endif()
endfunction()

configure(${SCRATCH}/default)
expect(${SCRATCH}/default RelWithDebInfo TRUE)
configure(${SCRATCH}/debug -DCMAKE_BUILD_TYPE=Debug)
expect(${SCRATCH}/debug Debug FALSE)
file(REMOVE_RECURSE ${SCRATCH})

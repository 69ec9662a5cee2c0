# Debian's hardening flags, as dpkg-buildflags gives them for a package
# (fortified functions, stack protector, read-only relocations, immediate
# binding, PIE through the compiler's default), with stack clash and
# control-flow protection. Optimisation and debug flags
# stay with the build type; the flags need an optimised build, so a Debug or
# instrumented build goes without them.
option(TRENNIC_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT TRENNIC_HARDENING OR WIN32 OR TRENNIC_SANITIZE OR TRENNIC_TSAN OR TRENNIC_FUZZ
   OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()
find_program(TRENNIC_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TRENNIC_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: no hardening flags (tools/install-deps.sh package)")
  return()
endif()

function(trennic_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${TRENNIC_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

trennic_buildflags(CPPFLAGS _cpp)
trennic_buildflags(CXXFLAGS _cxx)
trennic_buildflags(LDFLAGS _ld)
# What newer dpkg-buildflags add (hardening-check looks for both): stack
# clash protection, and control-flow protection where the target has it.
include(CheckCXXCompilerFlag)
foreach(_flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TRENNIC_HAS${_flag}" _var)
  check_cxx_compiler_flag(${_flag} ${_var})
  if(${_var} AND NOT _flag IN_LIST _cxx)
    list(APPEND _cxx ${_flag})
  endif()
endforeach()
add_compile_options(${_cpp} ${_cxx})
add_link_options(${_ld})
message(STATUS "Hardening flags: ${_cpp} ${_cxx} ${_ld}")

# What the Windows (mingw-w64) build needs beyond the Linux one.
#
# The header-only dependencies come from the build machine's Debian packages.
# Their folders are linked into the build tree rather than adding /usr/include
# itself, which would put the build machine's C library before mingw's.
set(_deps ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_deps})
foreach(_dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing (tools/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_deps}/${_dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_deps})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_deps})

# Programs and the DLL carry their C++ runtime and threads, so that they run
# on a bare system (and under wine) without further DLLs. 64-bit file offsets
# for the virtual drive's images.
add_link_options(-static)
add_compile_definitions(_FILE_OFFSET_BITS=64 WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)


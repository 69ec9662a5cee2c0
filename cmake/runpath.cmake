# A program the project installs would otherwise get a build-tree RUNPATH
# that CMake pads with an empty entry (so that it can rewrite it at install):
# an empty entry is the current folder, searched first for every library.
# Such a program names the build folder itself and drops it when installed.
function(trennic_build_runpath target)
  if(WIN32 OR APPLE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(${target} PRIVATE "LINKER:-rpath,$<TARGET_FILE_DIR:trennic>")
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")")
endfunction()

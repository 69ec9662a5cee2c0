# The Debian package (cpack -G DEB from the build folder) and the files only a
# package carries: man pages, bash completion, desktop entry, icons, polkit
# policy, documentation and the demo data. Generated files are made by the
# build from their one source: man pages from the programs' --help, the
# completion from the tool's command tree, the icons from the window's artwork.
set(_pkg_src ${PROJECT_SOURCE_DIR}/cmake/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)
set(_pkg_doc ${CMAKE_INSTALL_DATADIR}/doc/mendal)
file(MAKE_DIRECTORY ${_pkg_out})
# Programs run at build time: without a screen, and quiet about the leaks the
# sanitizer build would report on exit.
set(_pkg_run ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0)

find_program(TRENNIC_HELP2MAN help2man)
find_program(TRENNIC_GZIP gzip REQUIRED)
set(_pkg_outputs)

# Man pages, gzipped as Debian ships them.
function(trennic_man_page target name summary)
  set(_page ${_pkg_out}/${name}.1)
  set(_include ${_pkg_out}/${name}.h2m)
  set(_make_include ${CMAKE_COMMAND} -E true)
  set(_include_option)
  if(name STREQUAL "trennic")
    # Each command's own help, in a section of its own.
    set(_make_include ${_pkg_run} ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${target}> -DOUT=${_include}
        -P ${_pkg_src}/command_help.cmake)
    set(_include_option --include=${_include})
  endif()
  add_custom_command(OUTPUT ${_page}.gz
    COMMAND ${_make_include}
    COMMAND ${_pkg_run} ${TRENNIC_HELP2MAN} --no-info --name=${summary} ${_include_option}
            --output=${_page} $<TARGET_FILE:${target}>
    COMMAND ${TRENNIC_GZIP} -9nf ${_page}
    DEPENDS ${target} ${_pkg_src}/command_help.cmake VERBATIM)
  set(_pkg_outputs ${_pkg_outputs} ${_page}.gz PARENT_SCOPE)
  install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
if(TRENNIC_HELP2MAN)
  trennic_man_page(trennic_cli trennic "the Trennic controller kit on the command line")
  if(TARGET mendal)
    trennic_man_page(mendal mendal "recover a Velmora USB flash drive")
  endif()
else()
  message(STATUS "help2man not found: no man pages (tools/install-deps.sh package)")
endif()

# Bash completion.
add_custom_command(OUTPUT ${_pkg_out}/trennic.bash
  COMMAND ${_pkg_run} $<TARGET_FILE:trennic_cli> completion bash > ${_pkg_out}/trennic.bash
  DEPENDS trennic_cli VERBATIM)
list(APPEND _pkg_outputs ${_pkg_out}/trennic.bash)
install(FILES ${_pkg_out}/trennic.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME trennic)

# The window's desktop entry, icons and the polkit action of its privileged runs.
if(TARGET mendal)
  set(_icon_sides 16 22 24 32 48 64 128 256)
  set(_icons)
  foreach(_side ${_icon_sides})
    list(APPEND _icons ${_pkg_out}/icons/hicolor/${_side}x${_side}/apps/mendal.png)
  endforeach()
  add_custom_command(OUTPUT ${_icons}
    COMMAND ${_pkg_run} $<TARGET_FILE:mendal_icons> ${_pkg_out}/icons
    DEPENDS mendal_icons VERBATIM)
  list(APPEND _pkg_outputs ${_icons})
  install(DIRECTORY ${_pkg_out}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${_pkg_src}/mendal.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # pkexec runs only what the action names: the helper the package installs.
  set(TRENNIC_POLICY_HELPER /usr/${MENDAL_HELPER_DIR}/mendal-recover-helper)
  set(TRENNIC_POLICY_VENDOR_URL ${PROJECT_HOMEPAGE_URL})
  configure_file(${_pkg_src}/org.trennic.mendal.policy.in ${_pkg_out}/org.trennic.mendal.policy @ONLY)
  install(FILES ${_pkg_out}/org.trennic.mendal.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
endif()

add_custom_target(trennic_packaging ALL DEPENDS ${_pkg_outputs})

# Documentation and the demo data (code bank, virtual host descriptions).
add_custom_command(OUTPUT ${_pkg_out}/changelog.gz
  COMMAND ${TRENNIC_GZIP} -9nc ${_pkg_src}/changelog > ${_pkg_out}/changelog.gz
  DEPENDS ${_pkg_src}/changelog VERBATIM)
add_custom_target(trennic_changelog ALL DEPENDS ${_pkg_out}/changelog.gz)
# The documentation keeps the source's layout, so that the README's links
# (docs/..., CHANGELOG.md) lead to files the package holds.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        ${_pkg_src}/copyright ${_pkg_out}/changelog.gz DESTINATION ${_pkg_doc})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${_pkg_doc}/docs
        PATTERN "*-x2.png" EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/CodeBank ${PROJECT_SOURCE_DIR}/data/hosts
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mendal)

# The package: everything installed, with its dependencies computed from the
# programs' libraries, plus a font for the window's Chinese texts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mendal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recovery utility for Velmora USB flash drives")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Mendal brings a Velmora USB flash drive that no longer works back to life:
it downloads firmware from a code bank into the flash controller, erases and
low-level formats the drive, verifies it and puts a fresh FAT file system on
it. The package holds the Mendal window, the trennic command-line tool, the
Trennic controller kit (shared library, header, pkg-config file and CMake
package) and demo data for virtual drives.")
set(CPACK_PACKAGE_CONTACT "Mendal maintainers <maintainers@mendal.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_STRIP_FILES ON)
# The library's cache is refreshed by the trigger Debian's ldconfig offers.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/triggers)
include(CPack)

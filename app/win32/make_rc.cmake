# mendal_make_rc(OUT): the rule that writes the Win32 window's resource script
# OUT from its template and the front ends' table of texts. The window's
# build uses it, and so do the tests that read the script on any host.
function(mendal_make_rc out)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_win32 ${PROJECT_SOURCE_DIR}/app/win32)
  set(_texts ${PROJECT_SOURCE_DIR}/frontend/texts.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${_win32}/make_rc.py ${_texts} ${_win32}/mendal.rc.in ${out}
    DEPENDS ${_win32}/make_rc.py ${_win32}/mendal.rc.in ${_texts} VERBATIM)
endfunction()

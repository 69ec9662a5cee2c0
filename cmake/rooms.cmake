# Every target of the house finds headers as "room/file.h" from the top of the
# tree, and the public header as "trennic.h". Which room may include which is
# checked by tools/check_includes.py (the IncludeRules tests), not by the include path.
function(trennic_include_dirs name scope)
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# trennic_room(NAME DEPS...): the room's library from the sources in its folder.
# New source files are picked up without editing a list.
function(trennic_room name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_compile_definitions(${name} PUBLIC TRENNIC_BUILDING)
    trennic_include_dirs(${name} PUBLIC)
  else()
    add_library(${name} INTERFACE)
    trennic_include_dirs(${name} INTERFACE)
  endif()
  if(ARGN)
    if(_sources)
      target_link_libraries(${name} PUBLIC ${ARGN})
    else()
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  endif()
  if(_sources)
    set_property(GLOBAL APPEND PROPERTY TRENNIC_ARCHIVES ${name})
  endif()
endfunction()

# trennic_tests(NAME LIBS...): GoogleTest programs from the folder's *.cpp,
# each test registered with CTest in its own process. Files whose name ends in
# _threads_test.cpp form a second program labelled "threads" (also run under
# ThreadSanitizer).
function(trennic_tests name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_plain)
  set(_threads)
  foreach(_src ${_sources})
    if(_src MATCHES "_threads_test\\.cpp$")
      list(APPEND _threads ${_src})
    else()
      list(APPEND _plain ${_src})
    endif()
  endforeach()
  if(_plain)
    add_executable(${name} ${_plain})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TRENNIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  if(_threads)
    add_executable(${name}_threads ${_threads})
    target_link_libraries(${name}_threads PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_threads DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TRENNIC_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS threads)
    set_property(GLOBAL APPEND PROPERTY TRENNIC_THREAD_TESTS ${name}_threads)
  endif()
endfunction()

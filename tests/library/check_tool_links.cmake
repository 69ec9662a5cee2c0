# The tool is a client of the C interface: it loads the shared library and
# holds none of the kit's own code (only the virtual drive's management and
# its own). Run with -DTOOL=... -DLIBRARY=...
execute_process(COMMAND ldd ${TOOL} OUTPUT_VARIABLE linked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${TOOL} failed")
endif()
get_filename_component(lib_name ${LIBRARY} NAME)
string(REGEX REPLACE "\\.so.*$" ".so" lib_stem "${lib_name}")
if(NOT linked MATCHES "${lib_stem}")
  message(FATAL_ERROR "${TOOL} does not load ${lib_stem}:\n${linked}")
endif()

execute_process(COMMAND nm -C --defined-only ${TOOL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${TOOL} failed")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
  # Code of the kit's rooms compiled into the tool (inline helpers of their
  # headers may appear as weak symbols; those are not the kit's code).
  # The AES and MD5 primitives and the portable file calls are the exception:
  # the virtual drive uses them too.
  if(line MATCHES " [Tt] trennic::(platform|channel|device|secure|engine|format|older|backends)::"
     AND NOT line MATCHES " trennic::platform::(\\(anonymous namespace\\)::)?(Aes|Md5|WipeSecret|RenameReplacing|KeyOfFile|LockWholeFile|TryLockWholeFile|UnlockWholeFile|SetWholeFileLock)")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(LENGTH found n)
  list(SUBLIST found 0 10 shown)
  string(REPLACE ";" "\n" shown "${shown}")
  message(FATAL_ERROR "${TOOL} holds ${n} symbols of the kit's own code, e.g.:\n${shown}")
endif()
message(STATUS "${TOOL}: loads ${lib_stem}, holds no kit code")

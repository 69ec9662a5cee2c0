# The shared library's own backend choice, through the tool (a client of it):
# without a call the variables name the virtual host and the trace; the
# tool's --sim and --trace (its calls) win over them; recover --all hands
# both on to its workers. Run with -DTOOL=... -DSCRATCH=... -DCODEBANK=...
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Fails unless FILE exists and holds a line matching PATTERN.
function(expect_line file pattern what)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${what}: no trace at ${file}")
  endif()
  file(STRINGS ${file} lines REGEX "${pattern}")
  if(NOT lines)
    file(READ ${file} text)
    message(FATAL_ERROR "${what}: no line matches '${pattern}' in ${file}:\n${text}")
  endif()
endfunction()

set(one ${SCRATCH}/one)
run(${TOOL} sim create ${one} --chip 0x16031109 --capacity 65536)

run(${CMAKE_COMMAND} -E env TRENNIC_SIM=${one} TRENNIC_TRACE=${SCRATCH}/variables.trace
    ${TOOL} chipid E)
if(NOT out MATCHES "0x16031109")
  message(FATAL_ERROR "the variable's virtual host did not answer:\n${out}")
endif()
expect_line(${SCRATCH}/variables.trace "^E: ca " "the variables")

run(${CMAKE_COMMAND} -E env TRENNIC_SIM=/nonexistent-trennic-host
    TRENNIC_TRACE=${SCRATCH}/not-this.trace
    ${TOOL} --sim ${one} --trace ${SCRATCH}/options.trace chipid E)
expect_line(${SCRATCH}/options.trace "^E: ca " "the options")
if(EXISTS ${SCRATCH}/not-this.trace)
  message(FATAL_ERROR "the options' trace also went to the variable's file")
endif()

# The scan of the parent only reads; what writes is a worker's recovery.
set(two ${SCRATCH}/two)
run(${TOOL} sim create ${two} --chip 0x28060100 --capacity 65536)
run(${TOOL} sim add ${two} --letter F --chip 0x16030801 --capacity 65536 --serial F-DRIVE)
run(${CMAKE_COMMAND} -E env --unset=TRENNIC_SIM --unset=TRENNIC_TRACE
    ${TOOL} --sim ${two} --trace ${SCRATCH}/all.trace recover --all --yes --codebank ${CODEBANK})
expect_line(${SCRATCH}/all.trace "^E: .* out [0-9]+ ok$" "the worker of E:")
expect_line(${SCRATCH}/all.trace "^F: .* out [0-9]+ ok$" "the worker of F:")

# Writes a help2man include file with every subcommand's own --help, so the
# man page tells what `trennic COMMAND --help` tells.
#
#   cmake -DTOOL=path/to/trennic -DOUT=file -P command_help.cmake
cmake_minimum_required(VERSION 3.25)

function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(command_help words)
  string(REPLACE " " ";" args "${words}")
  execute_process(COMMAND ${TOOL} ${args} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${words} --help failed")
  endif()
  string(REPLACE "${TOOL}" "trennic" text "${text}")
  roff_escape("${text}" escaped)
  file(APPEND ${OUT} ".SS \"trennic ${words}\"\n.nf\n${escaped}.fi\n")
  # The subcommands of this one, from the lines under "Subcommands:".
  string(REGEX MATCH "Subcommands:\n(  [^\n]*\n)+" block "${text}")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${block}")
  foreach(name ${names})
    string(STRIP "${name}" name)
    command_help("${words} ${name}")
  endforeach()
endfunction()

file(WRITE ${OUT} "[COMMANDS]\n")
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE top)
string(REGEX MATCH "Subcommands:\n(  [^\n]*\n)+" block "${top}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "${block}")
foreach(name ${names})
  string(STRIP "${name}" name)
  command_help("${name}")
endforeach()

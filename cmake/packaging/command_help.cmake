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

# The exit statuses, from the table that ends the tool's own --help, and the
# pages that go with this one.
string(REGEX MATCH "Exit status:\n(  [^\n]*\n)+" exits "${top}")
# A semicolon would split the list of rows.
string(REPLACE ";" "@SEMICOLON@" exits "${exits}")
string(REGEX MATCHALL "  [0-9]+  [^\n]*" rows "${exits}")
if(NOT rows)
  message(FATAL_ERROR "${TOOL} --help lists no exit status")
endif()
file(APPEND ${OUT} "[EXIT STATUS]\n")
foreach(row ${rows})
  string(REGEX REPLACE "^  ([0-9]+)  (.*)$" "\\1" status "${row}")
  string(REGEX REPLACE "^  ([0-9]+)  (.*)$" "\\2" meaning "${row}")
  string(REPLACE "@SEMICOLON@" ";" meaning "${meaning}")
  roff_escape("${meaning}" meaning)
  file(APPEND ${OUT} ".TP\n.B ${status}\n${meaning}\n")
endforeach()
file(APPEND ${OUT} "[SEE ALSO]\n.BR mendal (1),\n.BR fsck.fat (8),\n.BR mtools (1)\n.PP\n"
     "The manual of every command: /usr/share/doc/mendal/cli.md\n")

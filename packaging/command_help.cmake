# Writes the COMMANDS section of the manual page for help2man --include:
# the --help of every command and subcommand of the tool, as the tool
# prints it.
#
#   cmake -DTOOL=path/to/veltrano -DOUTPUT=commands.h2m -P command_help.cmake
set(ENV{ASAN_OPTIONS} detect_leaks=0)

# The names listed under "Subcommands:" in a help text.
function(subcommands_of help out)
  set(names "")
  string(FIND "${help}" "Subcommands:\n" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 12")
    string(SUBSTRING "${help}" ${at} -1 listing)
    string(FIND "${listing}" "\n\n" end)
    string(SUBSTRING "${listing}" 0 ${end} listing)
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" entries "${listing}")
    foreach(entry IN LISTS entries)
      string(STRIP "${entry}" name)
      list(APPEND names ${name})
    endforeach()
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(section "[COMMANDS]\n")
function(describe words)
  execute_process(COMMAND ${TOOL} ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${TOOL} ${words} --help failed")
  endif()
  string(REPLACE ";" " " name "veltrano ${words}")
  roff_text("${help}" text)
  set(section "${section}.SS \"${name}\"\n.nf\n${text}.fi\n")
  subcommands_of("${help}" names)
  foreach(sub IN LISTS names)
    describe("${words};${sub}")
  endforeach()
  set(section "${section}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE top)
subcommands_of("${top}" commands)
foreach(command IN LISTS commands)
  describe("${command}")
endforeach()
file(WRITE ${OUTPUT} "${section}")

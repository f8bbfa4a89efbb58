# Runs every public entry of the libraries as the first call of a fresh process (first_call.c),
# each in a process of its own, the installation's start-up on, on a data directory made by the
# tool, and fails when one does not answer within a bound of its own or answers wrongly:
#
#   cmake -DPROGRAM=first_call -DROAD=link|load -DLIBDIR=... -DTOOL=veltrano -DWORK=DIR
#         -DSTORE=lmdb|postgresql [-DPG_SERVER_SCRIPT=scripts/pg-server] [-DEMULATOR=wine-run]
#         [-DCOBC=cobc -DCOBOL_SOURCE=first_btrv.cob] [-DPATH_PREFIX=Z:] -P first_calls.cmake
#
# WORK is made anew. On the server store the script starts a PostgreSQL server of its own in WORK
# with PG_SERVER_SCRIPT and stops it at the end. It also makes the record manager's first call
# with no VELTRANO_HOME (from a folder without a data directory) and, on the server store, checks
# that a program's own choice of the store before the start-up is kept. With COBC, a COBOL program
# calls "_BTRV" as its first call too. PATH_PREFIX goes before the paths that a program of the
# build is given (Z: for Windows programs under wine, which see this file system as drive Z).
cmake_minimum_required(VERSION 3.20)

set(bound 60)  # seconds for one process, far beyond what a call takes, even under the sanitizers
set(failures "")

# Runs one process (under EMULATOR when set) and puts its exit code and output in
# ${prefix}_code, ${prefix}_out, ${prefix}_err; a process that passes the bound is "timeout".
function(run prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "COMMAND")
  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY ${WORK})
  endif()
  execute_process(COMMAND ${EMULATOR} ${arg_COMMAND} WORKING_DIRECTORY ${arg_DIRECTORY}
                  TIMEOUT ${bound} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code MATCHES "^[0-9]+$")
    set(code "timeout")
  endif()
  set(${prefix}_code "${code}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
  set(${prefix}_err "${err}" PARENT_SCOPE)
endfunction()

function(fail what)
  message("FAILED: ${what}")
  set(failures "${failures}${what}\n" PARENT_SCOPE)
endfunction()

function(stop_server)
  if(STORE STREQUAL "postgresql")
    execute_process(COMMAND bash ${PG_SERVER_SCRIPT} stop ${WORK}/pg OUTPUT_QUIET ERROR_QUIET)
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/nowhere ${WORK}/pg)
if(ROAD STREQUAL "load")
  set(road load ${LIBDIR})
else()
  set(road link)
endif()
unset(ENV{VELTRANO_NO_STARTUP})
# What the default run unit holds at the process's end (its programs' states and the holds on
# their libraries) is let go by the end itself, as the callers' own processes do.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
unset(ENV{VELTRANO_HOME})
unset(ENV{VELTRANO_LIBRARY_PATH})

# The installation.
set(home ${WORK}/home)
set(init_options "")
if(STORE STREQUAL "postgresql")
  execute_process(COMMAND bash ${PG_SERVER_SCRIPT} start ${WORK}/pg RESULT_VARIABLE started
                  OUTPUT_VARIABLE server_out ERROR_VARIABLE server_err)
  if(started EQUAL 77)
    message("SKIPPED: no PostgreSQL server programs (scripts/setup installs postgresql)")
    return()
  elseif(NOT started EQUAL 0)
    message(FATAL_ERROR "the PostgreSQL server did not start: ${server_out}${server_err}")
  endif()
  string(REGEX MATCH "PGPORT=([0-9]+)" port_line "${server_out}")
  set(connection "host=${WORK}/pg port=${CMAKE_MATCH_1} user=veltrano dbname=postgres")
  set(schema "first_call_${ROAD}")
  set(init_options --store postgresql --connection "${connection}" --schema ${schema})
endif()
run(init COMMAND ${TOOL} init ${PATH_PREFIX}${home} ${init_options})
if(NOT init_code STREQUAL "0")
  stop_server()
  message(FATAL_ERROR "veltrano init: ${init_out}${init_err}")
endif()

run(list COMMAND ${PROGRAM} ${road} list)
string(REGEX REPLACE "\r?\n" ";" entries "${list_out}")
list(FILTER entries EXCLUDE REGEX "^$")
list(LENGTH entries count)
if(count LESS 40)
  stop_server()
  message(FATAL_ERROR "first_call lists ${count} entries: ${list_out}${list_err}")
endif()

# Every entry, first in a process of its own.
set(ENV{VELTRANO_HOME} ${PATH_PREFIX}${home})
foreach(entry ${entries})
  if(entry STREQUAL "_BTRV:create-on-chosen-store")
    continue()  # below, with the store it chooses
  endif()
  run(call COMMAND ${PROGRAM} ${road} ${entry})
  if(entry STREQUAL "veltrano_stop_run")
    if(NOT call_code STREQUAL "3")
      fail("${entry}: exit ${call_code}, not the 3 it asked for: ${call_out}${call_err}")
    endif()
  elseif(NOT call_code STREQUAL "0" OR NOT call_out MATCHES "${entry} answered")
    fail("${entry}: exit ${call_code}: ${call_out}${call_err}")
  endif()
  if(entry STREQUAL "_BTRV:open-after-own-settings" AND
     NOT call_out MATCHES "durability 1, lock wait 1234\n")
    fail("${entry}: the start-up did not keep the program's own settings: ${call_out}")
  endif()
  if(entry STREQUAL "_BTRV:create")
    # The start-up's data root and store: on the embedded store the file is in the data
    # directory's DATA folder, on the server store nowhere on this machine.
    if(NOT call_out MATCHES "answered 0")
      fail("${entry} did not create the file: ${call_out}")
    endif()
    if(STORE STREQUAL "lmdb" AND NOT EXISTS ${home}/DATA/FIRST.DAT)
      fail("${entry}: no DATA/FIRST.DAT in the data directory")
    elseif(STORE STREQUAL "postgresql" AND EXISTS ${home}/DATA/FIRST.DAT)
      fail("${entry}: the server store's file was made on this machine")
    endif()
  endif()
endforeach()

# Two threads making the process's first calls at the same moment: the second waits for the
# start-up that the first runs, so both open the file where the installation keeps it (made above),
# on the installation's store.
run(call COMMAND ${PROGRAM} ${road} at-once _BTRV:open)
string(REGEX MATCHALL "_BTRV:open answered 0" both "${call_out}")
list(LENGTH both answers)
if(NOT call_code STREQUAL "0" OR NOT answers EQUAL 2)
  fail("_BTRV:open from two threads at once: exit ${call_code}: ${call_out}${call_err}")
endif()

# The record manager's first call without VELTRANO_HOME, from a folder with no data directory.
unset(ENV{VELTRANO_HOME})
foreach(entry _BTRV:open _BTRV:create _BTRV:version)
  run(call COMMAND ${PROGRAM} ${road} ${entry} DIRECTORY ${WORK}/nowhere)
  if(NOT call_code STREQUAL "0" OR NOT call_out MATCHES "${entry} answered")
    fail("${entry} without VELTRANO_HOME: exit ${call_code}: ${call_out}${call_err}")
  endif()
endforeach()

# A program that chooses the server store before its first call, on an installation whose
# settings name the embedded store: its choice is kept, and the start-up says so.
if(STORE STREQUAL "postgresql")
  set(embedded ${WORK}/embedded)
  run(init COMMAND ${TOOL} init ${PATH_PREFIX}${embedded})
  set(ENV{VELTRANO_HOME} ${PATH_PREFIX}${embedded})
  set(ENV{FIRST_CALL_STORE} postgresql)
  set(ENV{FIRST_CALL_CONNECTION} "${connection}")
  set(ENV{FIRST_CALL_SCHEMA} ${schema})
  foreach(expected 0 59)  # made on the server; the second time it is there
    run(call COMMAND ${PROGRAM} ${road} _BTRV:create-on-chosen-store)
    if(NOT call_code STREQUAL "0" OR NOT call_out MATCHES "answered ${expected}\n")
      fail("the program's store choice (${expected}): exit ${call_code}: ${call_out}${call_err}")
    endif()
    if(NOT call_err MATCHES "keeps the store that the program chose")
      fail("the start-up did not say that it kept the program's store: ${call_err}")
    endif()
  endforeach()
  if(EXISTS ${embedded}/DATA/FIRST.DAT)
    fail("the program chose the server store, and the file was made on this machine")
  endif()
  unset(ENV{FIRST_CALL_STORE})
  unset(ENV{VELTRANO_HOME})
endif()

# A COBOL program whose first call is CALL "_BTRV".
if(COBC)
  run(compiled COMMAND ${COBC} -x -o ${WORK}/first_btrv ${COBOL_SOURCE})
  if(NOT compiled_code STREQUAL "0")
    fail("cobc: ${compiled_out}${compiled_err}")
  else()
    set(ENV{VELTRANO_HOME} ${home})
    if(PRELOAD)  # the sanitizers' run-times, for a program not built with them
      set(ENV{LD_PRELOAD} ${PRELOAD})
    endif()
    set(ENV{COB_PRE_LOAD} "libveltrano-recman:libveltrano")
    set(ENV{COB_LIBRARY_PATH} ${LIBDIR})
    run(call COMMAND ${WORK}/first_btrv)
    if(NOT call_code STREQUAL "0" OR NOT call_out MATCHES "_BTRV answered")
      fail("COBOL CALL \"_BTRV\" first: exit ${call_code}: ${call_out}${call_err}")
    endif()
  endif()
endif()

stop_server()
list(LENGTH entries count)
if(failures)
  message(FATAL_ERROR "first calls that did not answer as they should:\n${failures}")
endif()
message("all ${count} entries answered as the first call of a fresh process (${ROAD}, ${STORE})")

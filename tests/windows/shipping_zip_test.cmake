# The zip of the Windows build as an integrator receives it, unpacked into an
# empty folder: every file of the shipping set is there, the binaries are
# stripped and carry their version resource, a C program built from the
# zip's programs.h and import library alone calls KOVIA03 from there under
# wine, and the zip's tool makes the installation and reads the record back;
# without the suite's DLL, the caller's end names it.
#   cmake -DZIP= -DWORK= -DWINE_RUN= -DC_COMPILER= -DOBJDUMP= -DCALLER_SOURCE=
#         -DVERSION_READER= -DVERSION= -DPATH_PREFIX= -P shipping_zip_test.cmake
cmake_minimum_required(VERSION 3.25)
function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE unpacked)
if(NOT unpacked EQUAL 0)
  fail("${ZIP} does not unpack")
endif()
set(root ${WORK}/unpacked/veltrano-${VERSION}-win32)
set(binaries Veltrano.dll libveltrano-runtime.dll libveltrano-recman.dll libveltrano-suite.dll
             veltrano.exe)
foreach(file ${binaries} libgcc_s_dw2-1.dll libwinpthread-1.dll README.txt
             include/veltrano/programs.h lib/libVeltrano.dll.a lib/Veltrano.def
             copybooks/VELTRANO.cpy)
  if(NOT EXISTS ${root}/${file})
    fail("the zip has no ${file}")
  endif()
endforeach()
file(GLOB_RECURSE everything RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(LENGTH everything count)
if(NOT count EQUAL 12)
  list(JOIN everything " " listed)
  fail("the zip holds ${count} files, not the 12 of the shipping set: ${listed}")
endif()

# Stripped, and each with its version resource.
set(windows_paths)
foreach(file ${binaries})
  execute_process(COMMAND ${OBJDUMP} -h ${root}/${file} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_")
    fail("${file} is not stripped")
  endif()
  list(APPEND windows_paths ${PATH_PREFIX}${root}/${file})
endforeach()
execute_process(COMMAND ${WINE_RUN} ${VERSION_READER} ${windows_paths}
                OUTPUT_VARIABLE versions RESULT_VARIABLE read)
foreach(file ${binaries})
  if(NOT read EQUAL 0 OR NOT versions MATCHES "(^|\n)${file} ${VERSION} Veltrano\r?\n")
    fail("no version resource ${file} ${VERSION} in:\n${versions}")
  endif()
endforeach()

# programs.h as made for Windows.
file(READ ${root}/include/veltrano/programs.h header)
if(NOT header MATCHES "LoadLibrary\\(\"Veltrano.dll\"\\)" OR NOT header MATCHES "int __cdecl KOVIA03\\("
   OR header MATCHES "dlopen")
  fail("programs.h is not the Windows one")
endif()

# A C caller linked with the zip's import library, beside the DLLs.
execute_process(COMMAND ${C_COMPILER} -Wall -Wextra -Werror -DVELTRANO_LINKED -I ${root}/include
                        -o ${root}/c_caller.exe ${CALLER_SOURCE} -L ${root}/lib -lVeltrano
                RESULT_VARIABLE compiled ERROR_VARIABLE compiler_said)
if(NOT compiled EQUAL 0)
  fail("the C caller does not build from the zip's files:\n${compiler_said}")
endif()
set(home ${WORK}/home)
set(ENV{VELTRANO_HOME} ${PATH_PREFIX}${home})
unset(ENV{VELTRANO_LIBRARY_PATH})
unset(ENV{VELTRANO_NO_STARTUP})
execute_process(COMMAND ${WINE_RUN} ${root}/veltrano.exe init
                RESULT_VARIABLE made OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT made EQUAL 0 OR NOT EXISTS ${home}/veltrano.toml)
  fail("the zip's veltrano init: ${said}")
endif()
execute_process(COMMAND ${WINE_RUN} ${root}/c_caller.exe - 0042 "From the zip"
                RESULT_VARIABLE called OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT called EQUAL 0 OR NOT output MATCHES "^00002 0000000 0042From the zip *\r?\n00005 0000000 0042From the zip")
  fail("the C caller from the zip answered ${called}:\n${output}${errors}")
endif()
execute_process(COMMAND ${WINE_RUN} ${root}/veltrano.exe call KOVIA03 get-equal --record 0042
                RESULT_VARIABLE read OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT read EQUAL 0 OR NOT output MATCHES "0000000" OR NOT output MATCHES "From the zip")
  fail("the zip's tool does not read the record back:\n${output}${errors}")
endif()

# Without libveltrano-suite.dll beside the run-time, the run unit's end names it.
file(RENAME ${root}/libveltrano-suite.dll ${WORK}/libveltrano-suite.dll)
execute_process(COMMAND ${WINE_RUN} ${root}/c_caller.exe - 0043 "No suite"
                RESULT_VARIABLE called OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(RENAME ${WORK}/libveltrano-suite.dll ${root}/libveltrano-suite.dll)
if(called EQUAL 0 OR NOT errors MATCHES "not found; libveltrano-suite.dll is in none of ")
  fail("without libveltrano-suite.dll the caller answered ${called}:\n${output}${errors}")
endif()
message(STATUS "the zip serves a C caller and the tool from an empty folder")

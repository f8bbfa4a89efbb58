# Makes the zip of the Windows build's shipping set (packaging/windows):
#   cmake -DFILES=<files.cmake> -DSTRIP=<strip> -DSTAGE=<folder> -DZIP=<zip> -P make_zip.cmake
# FILES sets top (the DLLs and the tool), include, lib and copybooks: lists of
# files for the zip's root and its folders. The DLLs and the tool are
# stripped of their debugging information and local symbols; the import library keeps its
# symbols (a linker reads them).
cmake_minimum_required(VERSION 3.25)
include(${FILES})
file(REMOVE_RECURSE ${STAGE})
get_filename_component(stage_name ${STAGE} NAME)
get_filename_component(stage_parent ${STAGE} DIRECTORY)
foreach(part top include/veltrano lib copybooks)
  set(dir ${STAGE})
  if(NOT part STREQUAL "top")
    set(dir ${STAGE}/${part})
  endif()
  string(REPLACE "/" "_" list_name ${part})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${${list_name}} DESTINATION ${dir})
endforeach()
foreach(binary ${top})
  get_filename_component(name ${binary} NAME)
  if(name MATCHES "\\.(dll|exe)$")
    execute_process(COMMAND ${STRIP} --strip-unneeded ${STAGE}/${name} RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "${STRIP} ${name} failed")
    endif()
  endif()
endforeach()
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${stage_name}
                WORKING_DIRECTORY ${stage_parent} RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "the zip ${ZIP} was not made")
endif()

# kv_add_area(<folder> [EXCLUDE files...]): a static library kv_<folder> made of
# every source under the folder. Folders without sources make no library.
function(kv_add_area folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(kv_${folder} STATIC ${sources})
  target_include_directories(kv_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# The layers of the program, one static library each, and the rules between them.
#
# A library sees the source tree only through an include root of its own: a
# folder under build/<preset>/include/ holding links to the folders the library
# is made of. A library that links another also sees that one's root, so an
# include from a layer into one above it, or into the platform layer from code
# that is not a platform part, finds no file and fails to build.

set(KV_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)
set_property(GLOBAL PROPERTY KV_LAYER_FOLDERS "")

# kv_include_root(<name> <folders...>): an include root showing exactly the
# given folders of the source tree; returns its path in KV_ROOT.
function(kv_include_root name)
  set(root ${KV_INCLUDE_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(KV_ROOT ${root} PARENT_SCOPE)
endfunction()

# True in KV_MATCH when the source (relative to the source tree) lies in one of
# the folders or is one of the file stems given.
function(kv_source_in source)
  set(KV_MATCH FALSE PARENT_SCOPE)
  string(LENGTH "${source}" length)
  foreach(place IN LISTS ARGN)
    string(LENGTH "${place}" n)
    # A source no longer than the place cannot lie inside it (and a substring
    # past its end is an error).
    if(NOT length GREATER n)
      continue()
    endif()
    string(SUBSTRING "${source}" 0 ${n} head)
    string(SUBSTRING "${source}" ${n} 1 next)
    if(head STREQUAL place AND (next STREQUAL "/" OR next STREQUAL "."))
      set(KV_MATCH TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# kv_group_sources(<name> <out> <size> <sources...>): the C++ sources of each
# folder compiled in groups of up to <size> files, each group one generated file
# (build/<preset>/groups/<name>/<folder>/group_<n>.cpp) that includes them by
# their path from the source tree, so that the headers and templates they share
# are compiled once per group instead of once per file, and the compiler cache
# serves every checkout. A folder's files are spread evenly over its groups.
# A source with compile settings of its own or marked KV_COMPILE_ALONE, a C
# source and a folder's only file are compiled as they are. Returns the files to compile in <out>.
#
# Rules for the sources of one folder, which share a translation unit:
# - no two define the same name at file scope, file-local ones included
#   (static functions, anonymous namespaces, `using` aliases): put a file's own
#   helpers in a namespace named after the file (<file>_internal);
# - none leaves a macro defined or a `using namespace` open at its end that
#   could change a file after it (#undef what a file defines for itself);
# - each includes what it uses, as if compiled alone.
function(kv_group_sources name out size)
  set(folders "")
  set(alone "")
  foreach(source IN LISTS ARGN)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    get_source_file_property(marked ${source} KV_COMPILE_ALONE)
    if(NOT source MATCHES "\\.cpp$" OR definitions OR options OR marked)
      list(APPEND alone ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    get_filename_component(folder ${relative} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    set(folder_${key} ${folder})
    list(APPEND files_${key} ${relative})
    list(APPEND folders ${key})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(root ${CMAKE_BINARY_DIR}/groups/${name})
  set(compiled ${alone})
  set(groups "")
  foreach(key IN LISTS folders)
    list(SORT files_${key})
    list(LENGTH files_${key} n)
    if(n EQUAL 1)
      list(APPEND compiled ${CMAKE_SOURCE_DIR}/${files_${key}})
      continue()
    endif()
    math(EXPR count "(${n} + ${size} - 1) / ${size}")
    set(group 0)
    set(text "")
    foreach(i RANGE 0 ${n})
      # File i goes to group i * count / n; a group is written when the next
      # file starts another one.
      if(i EQUAL n)
        set(next ${count})
      else()
        math(EXPR next "${i} * ${count} / ${n}")
      endif()
      if(NOT next EQUAL group)
        set(file ${root}/${folder_${key}}/group_${group}.cpp)
        file(CONFIGURE OUTPUT ${file} CONTENT
          "// The sources of one folder compiled together; made by cmake/engine_library.cmake.\n${text}")
        list(APPEND groups ${file})
        set(group ${next})
        set(text "")
      endif()
      if(i LESS n)
        list(GET files_${key} ${i} relative)
        string(APPEND text "#include \"${relative}\"\n")
      endif()
    endforeach()
  endforeach()
  if(groups AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A type of a file's anonymous namespace used in a class of that file is
    # fine in a file compiled alone, and stays so when the file is in a group.
    set_source_files_properties(${groups} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  file(GLOB_RECURSE stale ${root}/*.cpp)
  if(stale AND groups)
    list(REMOVE_ITEM stale ${groups})
  endif()
  if(stale)
    file(REMOVE ${stale})
  endif()
  set(${out} ${compiled} ${groups} PARENT_SCOPE)
endfunction()

# The standard headers most of the engine's sources include, parsed once per
# build for every layer's sources instead of once per compiled file: they are
# most of the text an engine file's compiler reads, and a quarter of an
# optimised build's time. A source still includes what it uses itself, as if
# compiled alone (KV_PRECOMPILE_SOURCES=OFF, as the fuzz preset has it, shows a
# missing include). The data writers, compiled with settings of their own, and
# the tests, which have their own header, do without.
if(KV_PRECOMPILE_SOURCES)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/source_pch.cpp
    CONTENT "// Makes the engine's precompiled header; made by cmake/engine_library.cmake.\n")
  add_library(kv_source_pch OBJECT ${CMAKE_BINARY_DIR}/source_pch.cpp)
  target_precompile_headers(kv_source_pch PRIVATE <algorithm> <atomic> <cfloat> <cmath> <cstddef>
    <cstdint> <cstdio> <cstdlib> <cstring> <mutex> <new> <type_traits> <smmintrin.h>)
endif()

# kv_source_pch_for(<target>): the target's sources see the precompiled headers.
function(kv_source_pch_for target)
  if(KV_PRECOMPILE_SOURCES)
    target_precompile_headers(${target} REUSE_FROM kv_source_pch)
  endif()
endfunction()

# kv_add_layer(<name> FOLDERS <folders...> [PLATFORM_PARTS <places...>]
#              [LINKS <libraries...>] [EXCLUDE <files...>])
#
# The library kv_<name>, made of every source under its folders. Sources in the
# platform parts (folders, or files named without their extension) implement
# the layer's services for the console: they alone also see the platform layer.
# LINKS names the layers below, one way only.
function(kv_add_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;PLATFORM_PARTS;LINKS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  set(common "")
  set(platform_parts "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    kv_source_in(${relative} ${ARG_PLATFORM_PARTS})
    if(KV_MATCH)
      list(APPEND platform_parts ${source})
    else()
      list(APPEND common ${source})
    endif()
  endforeach()

  set_property(GLOBAL APPEND PROPERTY KV_LAYER_FOLDERS ${ARG_FOLDERS})
  kv_include_root(kv_${name} ${ARG_FOLDERS})
  if(NOT sources)
    add_library(kv_${name} INTERFACE)
    target_include_directories(kv_${name} INTERFACE ${KV_ROOT})
    target_link_libraries(kv_${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  if(KV_GROUP_SOURCES)
    kv_group_sources(kv_${name} common 16 ${common})
    kv_group_sources(kv_${name}_platform platform_parts 16 ${platform_parts})
  endif()
  add_library(kv_${name} STATIC ${common})
  target_include_directories(kv_${name} PUBLIC ${KV_ROOT})
  target_link_libraries(kv_${name} PUBLIC ${ARG_LINKS})
  if(NOT name STREQUAL "tools")
    kv_source_pch_for(kv_${name})
  endif()
  if(platform_parts)
    add_library(kv_${name}_platform OBJECT ${platform_parts})
    kv_source_pch_for(kv_${name}_platform)
    target_include_directories(kv_${name}_platform PRIVATE ${KV_ROOT})
    target_link_libraries(kv_${name}_platform PRIVATE ${ARG_LINKS} kv_platform)
    # The objects go into the layer's library; the platform layer is only linked.
    target_sources(kv_${name} PRIVATE $<TARGET_OBJECTS:kv_${name}_platform>)
    target_link_libraries(kv_${name} PRIVATE $<LINK_ONLY:kv_platform>)
  endif()
endfunction()

# Stops the configuration when a folder holding sources belongs to no layer, so
# that a new folder is placed in a layer instead of quietly left out.
function(kv_check_layer_folders)
  get_property(claimed GLOBAL PROPERTY KV_LAYER_FOLDERS)
  set(candidates "")
  file(GLOB top LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  foreach(dir IN LISTS top)
    if(dir STREQUAL "ps4")
      file(GLOB below LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/ps4/*)
      list(APPEND candidates ${below})
    else()
      list(APPEND candidates ${dir})
    endif()
  endforeach()
  list(REMOVE_ITEM candidates ${ARGN})
  foreach(dir IN LISTS candidates)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} OR dir IN_LIST claimed OR dir MATCHES "^\\.")
      continue()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    if(found)
      message(FATAL_ERROR "${dir}/ holds sources but belongs to no layer: give it one in CMakeLists.txt")
    endif()
  endforeach()
endfunction()

# GLSL programs compiled to SPIR-V at build time, each into a header holding
# its words as an array (kv_spirv_<file>_<stage>), for the data writers and the
# tests: kv_spirv_headers(<target> <sources...>) makes an interface library
# whose users include "spirv/<file>_<stage>.h".
find_program(KV_GLSLANG glslangValidator REQUIRED)

function(kv_spirv_headers target)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/spirv)
  set(headers "")
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(ext ${source} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 stage)
    set(header ${out_dir}/${name}_${stage}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${KV_GLSLANG} -V --quiet --vn kv_spirv_${name}_${stage} --depfile ${header}.d -o ${header} ${source}
      DEPENDS ${source}
      # Programs that include shared code (".glsl") follow its edits too.
      DEPFILE ${header}.d
      COMMENT "Compiling ${name}.${stage} to SPIR-V")
    list(APPEND headers ${header})
  endforeach()
  add_custom_target(${target}_compile DEPENDS ${headers})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${CMAKE_BINARY_DIR}/generated)
  add_dependencies(${target} ${target}_compile)
endfunction()

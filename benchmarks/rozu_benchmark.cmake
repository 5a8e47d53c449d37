# The benchmarks bake their navigation data with our writer.
target_link_libraries(${name} PRIVATE kv_tools)
# The sample level is read from the source tree it was built from, wherever it runs.
target_compile_definitions(${name} PRIVATE KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")

# The benchmarks bake their navigation data with our writer.
target_link_libraries(${name} PRIVATE kv_tools)

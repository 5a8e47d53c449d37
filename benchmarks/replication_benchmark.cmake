# The configuration is made with our own data writer; the connection is the
# tests' stand-in.
target_link_libraries(${name} PRIVATE kv_tools)
kv_include_root(kv_replication_benchmark_tests tests)
target_include_directories(${name} PRIVATE ${KV_ROOT})

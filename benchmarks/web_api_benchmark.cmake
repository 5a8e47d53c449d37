# The peer library the requests are measured against, and the tests' loopback
# server both sides ask.
target_link_libraries(${name} PRIVATE PkgConfig::LIBCURL)
kv_include_root(kv_web_api_benchmark_tests tests)
target_include_directories(${name} PRIVATE ${KV_ROOT})

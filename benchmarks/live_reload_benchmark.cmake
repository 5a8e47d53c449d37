target_link_libraries(${name} PRIVATE kv_tools)
# The shipped sample's sources, edited in a copy.
target_compile_definitions(${name} PRIVATE KV_SAMPLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}/samples/boot")

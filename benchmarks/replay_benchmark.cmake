# The dump is made with our own data writer.
target_link_libraries(${name} PRIVATE kv_tools)

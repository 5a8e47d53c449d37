# The configuration is made with our own writer.
target_link_libraries(${name} PRIVATE kv_tools)

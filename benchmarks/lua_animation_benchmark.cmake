target_link_libraries(${name} PRIVATE kv_tools)

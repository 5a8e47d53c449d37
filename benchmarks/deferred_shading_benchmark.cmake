# The shader, proxy unit and configuration are written by the data writer.
target_link_libraries(${name} PRIVATE kv_tools)

# The effects' programs are assembled by the test tool.
target_link_libraries(${name} PRIVATE kv_tools)

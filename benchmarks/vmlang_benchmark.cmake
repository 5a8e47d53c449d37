# The program text is assembled by the test tool; the tool needs the foundation after it.
target_link_libraries(${name} PRIVATE kv_tools kv_foundation)

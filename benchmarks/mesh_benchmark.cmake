# The scene is built from records the data writer makes.
target_link_libraries(${name} PRIVATE kv_tools)

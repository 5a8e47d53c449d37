# The meshes are built from records the data writer makes.
target_link_libraries(${name} PRIVATE kv_tools)

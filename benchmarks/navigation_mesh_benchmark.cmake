# The mesh is written by our data writer; the peer is Detour, which the
# writer's library already links.
target_link_libraries(${name} PRIVATE kv_tools)

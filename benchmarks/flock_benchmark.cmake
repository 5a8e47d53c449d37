# The ground is written by our data writer; the peer is DetourCrowd.
target_link_libraries(${name} PRIVATE kv_tools ${KV_DETOUR_CROWD})

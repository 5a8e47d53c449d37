# The peers are Bullet's broadphase, used directly, and Detour's query and
# crowd over the floor our data writer writes.
target_link_libraries(${name} PRIVATE kv_tools PkgConfig::BULLET ${KV_DETOUR_CROWD})

# The peer is Bullet's own raycast vehicle; the cars' hulls come from the cooking writer.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET kv_tools)

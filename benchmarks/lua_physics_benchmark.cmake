# The peer is Bullet's collision world, used directly; the units come from datagen.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET kv_tools)

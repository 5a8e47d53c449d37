# The peer is Bullet itself, used directly; the wind field's program comes from datagen.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET kv_tools)

# The peer is Bullet itself; the movers' collision filter comes from the
# sample's physics properties, written by datagen.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET kv_tools)

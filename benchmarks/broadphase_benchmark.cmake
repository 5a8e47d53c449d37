# The peer is Bullet's own broadphase and tree, used directly.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET)

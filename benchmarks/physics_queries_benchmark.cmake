# The peer is Bullet itself, used directly.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET)

# The peer is Bullet's kinematic character controller; the scene's mesh is
# cooked by datagen.
target_link_libraries(${name} PRIVATE PkgConfig::BULLET kv_tools)

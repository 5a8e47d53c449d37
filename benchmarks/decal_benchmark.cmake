# Embree is the ray caster a user would otherwise pick; the mesh comes from the data writer.
find_package(embree 3 REQUIRED)
target_link_libraries(${name} PRIVATE embree kv_tools)

# The meshes are built from records the data writer makes; the peer is TBB.
find_package(TBB REQUIRED)
target_link_libraries(${name} PRIVATE kv_tools TBB::tbb)

find_package(TBB REQUIRED)
target_link_libraries(particle_world_benchmark PRIVATE kv_tools TBB::tbb)

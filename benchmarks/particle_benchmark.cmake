find_package(Eigen3 3.4 REQUIRED NO_MODULE)
target_link_libraries(particle_benchmark PRIVATE kv_tools Eigen3::Eigen)

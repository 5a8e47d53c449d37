find_package(Eigen3 3.4 REQUIRED NO_MODULE)
target_link_libraries(particle_benchmark PRIVATE kv_tools Eigen3::Eigen)
# The optimised build keeps assertions; Eigen's own would check every
# coefficient the peer touches, which no release build of it does.
target_compile_definitions(particle_benchmark PRIVATE EIGEN_NO_DEBUG)

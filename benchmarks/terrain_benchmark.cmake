# The peer of the terrain grid's index order: meshoptimizer's vertex cache optimisers.
find_library(KV_MESHOPTIMIZER meshoptimizer REQUIRED)
target_link_libraries(${name} PRIVATE ${KV_MESHOPTIMIZER})

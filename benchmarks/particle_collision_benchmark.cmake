find_package(absl REQUIRED)
target_link_libraries(${name} PRIVATE absl::flat_hash_map absl::hash)

find_package(absl REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(${name} PRIVATE absl::flat_hash_map PkgConfig::SDL2)

# The peer: Dear ImGui building the same rectangles and texts into a draw
# list. Our side runs the HUD of a booted headless application, set up as the
# HUD's tests do.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
target_link_libraries(${name} PRIVATE kv_tools PkgConfig::IMGUI)
kv_include_root(kv_performance_hud_benchmark_tests tests)
target_include_directories(${name} PRIVATE ${KV_ROOT})

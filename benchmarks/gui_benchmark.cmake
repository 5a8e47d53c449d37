# The peer: Dear ImGui's text layout (ImFont::CalcTextSizeA and
# CalcWordWrapPositionA) over the same glyph metrics. Our side loads its font
# as the GUI tests do, through their font resources.
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
target_link_libraries(${name} PRIVATE kv_tools PkgConfig::IMGUI)
kv_include_root(kv_gui_benchmark_tests tests)
target_include_directories(${name} PRIVATE ${KV_ROOT})

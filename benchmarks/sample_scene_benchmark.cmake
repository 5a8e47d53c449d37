target_link_libraries(${name} PRIVATE kv_tools)
# The scene's game is the drawing test's: that one header is shared, alone.
kv_include_root(kv_sample_scene_game tests/ps4/sample_scene_game.h)
target_include_directories(${name} PRIVATE ${KV_ROOT})
target_link_libraries(${name} PRIVATE vulkan)

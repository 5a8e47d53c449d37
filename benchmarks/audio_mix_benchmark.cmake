# The peer: OpenAL Soft rendering through its loopback device.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
target_link_libraries(audio_mix_benchmark PRIVATE PkgConfig::OPENAL)

# The peer: libvorbisfile's ov_read on the same Ogg file; the test data is
# encoded with our data writer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
target_link_libraries(audio_decode_benchmark PRIVATE kv_tools PkgConfig::VORBISFILE)

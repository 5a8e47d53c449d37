find_package(ZLIB REQUIRED)
target_link_libraries(${name} PRIVATE kv_tools ZLIB::ZLIB PkgConfig::LIBDEFLATE)

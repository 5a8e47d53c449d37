# The peer is OpenSSL's EVP interface itself, on a key the tests' helper makes at start.
target_link_libraries(${name} PRIVATE PkgConfig::LIBCRYPTO)
kv_include_root(kv_${name}_support tests/support)
target_include_directories(${name} PRIVATE ${KV_ROOT})

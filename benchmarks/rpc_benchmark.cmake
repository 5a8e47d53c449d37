# The configuration is made with our own writer; msgpack-c is the peer the
# remote procedure messages are measured against.
target_link_libraries(${name} PRIVATE kv_tools msgpackc)

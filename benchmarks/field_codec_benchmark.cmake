# The configuration is made with our own writer; protobuf and msgpack-c are the
# peers the encoding is measured against.
target_link_libraries(${name} PRIVATE kv_tools protobuf msgpackc)

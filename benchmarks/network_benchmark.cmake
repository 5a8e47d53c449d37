# The peer library the connection is measured against.
target_link_libraries(${name} PRIVATE enet)

# The peer decodes with libavformat and libavcodec, which the data writers
# link for the test video they encode.
target_link_libraries(${name} PRIVATE kv_tools)

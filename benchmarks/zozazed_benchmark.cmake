# The project, its bank and the loose database are written by our data writers.
target_link_libraries(zozazed_benchmark PRIVATE kv_tools)

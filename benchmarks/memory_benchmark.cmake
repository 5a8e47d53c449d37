# jemalloc and mimalloc are opened at run time with local symbol binding, so that
# neither replaces the process's malloc for the allocators they are measured against.
target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})

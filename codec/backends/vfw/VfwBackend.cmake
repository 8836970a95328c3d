target_sources(kvxcodec_objs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/VfwBackend.cpp)
# The compression manager and its drivers: libmsvfw32.so, which the program
# shares.
target_link_libraries(kvxcodec_objs PUBLIC platform_vfw)

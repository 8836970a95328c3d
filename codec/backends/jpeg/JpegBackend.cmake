target_sources(kvxcodec_objs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/JpegBackend.cpp)

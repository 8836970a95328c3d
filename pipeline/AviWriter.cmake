# The AVI writer (CAviWriter) over the AVIFile layer.
add_library(pipeline_aviwriter STATIC ${CMAKE_CURRENT_LIST_DIR}/AviWriter.cpp)
target_include_directories(pipeline_aviwriter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_aviwriter PUBLIC platform_avifile platform_time platform_wintypes)

# Transfer driver: one recording into one AVI file, a thin user of the pipeline.
add_library(pipeline_transfer STATIC ${CMAKE_CURRENT_LIST_DIR}/Transfer.cpp)
target_include_directories(pipeline_transfer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_transfer PUBLIC pipeline_core)

# Transfer driver: one recording into one AVI file.
add_library(pipeline_transfer STATIC ${CMAKE_CURRENT_LIST_DIR}/Transfer.cpp)
target_include_directories(pipeline_transfer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_transfer PUBLIC
  archive pipeline_decoder pipeline_aviwriter pipeline_caption platform_gdi platform_time)

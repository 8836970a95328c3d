# Caption overlay: camera/time caption and caption text lines.
add_library(pipeline_caption STATIC ${CMAKE_CURRENT_LIST_DIR}/Caption.cpp)
target_include_directories(pipeline_caption PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_caption PUBLIC platform_gdi platform_time platform_wintypes)

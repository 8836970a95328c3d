# The frame decoder adapter and the colour conversions of the picture path,
# and the decode stage over them. Links the codec library's header only:
# programs and tests choose KvxCodec (shared) or KvxCodecStatic.
add_library(pipeline_decoder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ColorTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecodeStage.cpp)
target_include_directories(pipeline_decoder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_decoder PUBLIC KvxCodecHeaders archive platform_wintypes)

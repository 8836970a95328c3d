# The frame pipeline: source, stages, the runner and the sinks.
find_package(OpenSSL REQUIRED)
add_library(pipeline_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FrameSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaptionStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedAviWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/AviSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/NativeSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/FramesCsvSink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sinks/SrtSink.cpp)
target_include_directories(pipeline_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pipeline_core PUBLIC
  archive pipeline_decoder pipeline_aviwriter pipeline_caption platform_gdi platform_avifile
  platform_time OpenSSL::Crypto)

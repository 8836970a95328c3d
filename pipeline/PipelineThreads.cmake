# The frame pipeline on two threads (part of pipeline_core).
find_package(Threads REQUIRED)
target_sources(pipeline_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/PipelineThreads.cpp)
target_link_libraries(pipeline_core PUBLIC Threads::Threads)

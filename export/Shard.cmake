# Shards of an export's units for cluster runs: the split and --shard parsing.
add_library(export_shard STATIC ${CMAKE_CURRENT_LIST_DIR}/Shard.cpp)
target_include_directories(export_shard PUBLIC ${CMAKE_SOURCE_DIR})

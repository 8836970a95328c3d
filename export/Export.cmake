# The export's plan, units, joining and report.
find_package(nlohmann_json CONFIG REQUIRED)
add_library(export_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AviSegmentReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Report.cpp)
target_include_directories(export_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(export_core PUBLIC pipeline_transfer pipeline_core archive platform_versions nlohmann_json::nlohmann_json)
target_compile_definitions(export_core PRIVATE RVF_VERSION="${PROJECT_VERSION}")

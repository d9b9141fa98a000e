# The TypeScript types of the records that cross the bridge, ui/src/records.ts,
# are generated from the back end's record descriptions. The file is checked
# in, so that the interface builds without the back end; the test
# bridge_records_current fails when it is out of date, and
#   cmake --build <build folder> --target update_bridge_records
# rewrites it.

# Runs on the build machine; it reads only the descriptions in the headers.
add_executable(tavik_generate_bridge_records ${CMAKE_SOURCE_DIR}/tools/generate_bridge_records.cpp)
target_include_directories(tavik_generate_bridge_records PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavik_generate_bridge_records PRIVATE nlohmann_json::nlohmann_json)

set(TAVIK_BRIDGE_RECORDS_FILE ${CMAKE_SOURCE_DIR}/ui/src/records.ts)
add_custom_target(update_bridge_records
  COMMAND tavik_generate_bridge_records ${TAVIK_BRIDGE_RECORDS_FILE}
  DEPENDS tavik_generate_bridge_records
  COMMENT "Writing ${TAVIK_BRIDGE_RECORDS_FILE} from the record descriptions"
  VERBATIM)

# The behaviour scan against plain reading of the same files, at 2,000 and 8,000 behaviours.
add_executable(parvelle_bench_scan ${CMAKE_CURRENT_LIST_DIR}/ScanBench.cpp)
target_link_libraries(parvelle_bench_scan PRIVATE parvelle_core)
add_dependencies(bench parvelle_bench_scan)
# The builder's initializeUI header, as the tests write it.
target_include_directories(parvelle_bench_scan PRIVATE ${CMAKE_SOURCE_DIR}/tests)

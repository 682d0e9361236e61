# Package writer: its time over bare zlib time, and its peak memory beyond the largest member.
add_executable(parvelle_bench_pack ${CMAKE_CURRENT_LIST_DIR}/PackBench.cpp)
target_link_libraries(parvelle_bench_pack PRIVATE parvelle_core)
add_dependencies(bench parvelle_bench_pack)

# Package writer against the limit on three shapes of build folder, and the packing process's peak memory.
add_executable(parvelle_bench_pack ${CMAKE_CURRENT_LIST_DIR}/PackBench.cpp)
target_link_libraries(parvelle_bench_pack PRIVATE parvelle_core)
add_dependencies(bench parvelle_bench_pack)

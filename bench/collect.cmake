# The Bundle action's collection: a 40,000-name group file against a plain read, and peak memory
# with a large participant against a plain streaming copy.
add_executable(parvelle_bench_collect ${CMAKE_CURRENT_LIST_DIR}/CollectBench.cpp)
target_link_libraries(parvelle_bench_collect PRIVATE parvelle_core)
add_dependencies(bench parvelle_bench_collect)

# The installer download's peak memory against a plain socket read into a fixed buffer.
add_executable(parvelle_bench_download ${CMAKE_CURRENT_LIST_DIR}/DownloadBench.cpp)
target_link_libraries(parvelle_bench_download PRIVATE parvelle_core)
add_dependencies(bench parvelle_bench_download)

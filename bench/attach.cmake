# attach.cmake — lets bench/run.sh build the benchmarks in a tree whose top level does not list
# bench/: passed as CMAKE_PROJECT_Valmoro_INCLUDE, it adds them once the top level is done.
function(valmoro_attach_bench)
  if(NOT TARGET roll_bench)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CMakeLists.txt)
  endif()
endfunction()
cmake_language(DEFER CALL valmoro_attach_bench)

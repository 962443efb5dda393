# The Python the tests run: Debian's /usr/bin/python3, where the python3-* packages they import
# install, unless another was chosen; rheo_test_python() finds it (Python3_Interpreter_FOUND).
macro(rheo_test_python)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 3.9 QUIET COMPONENTS Interpreter)
endmacro()

# Appends to the list ENV what an interpreter that loads the instrumented extension needs in a
# sanitizer build: the interpreter is not instrumented, so the sanitizer runtime is loaded first,
# with the C++ runtime whose exceptions it intercepts. Its own allocations are not freed at exit;
# leaks are looked for by the C++ tests.
function(rheo_python_sanitizer_env env)
  if(NOT RHEO_SANITIZE)
    return()
  endif()
  set(runtime libasan.so)
  if(RHEO_SANITIZE STREQUAL "thread")
    set(runtime libtsan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
    OUTPUT_VARIABLE cxx_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${env} ${${env}} LD_PRELOAD=${runtime_path}:${cxx_runtime_path} ASAN_OPTIONS=detect_leaks=0
    PARENT_SCOPE)
endfunction()

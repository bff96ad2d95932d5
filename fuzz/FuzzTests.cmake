# Included by the main build: registers a short run of every fuzz target with CTest. The fuzz
# targets need clang++ with libFuzzer, so they are built in a separate clang build below the
# main build directory (by the test fuzz_build, which the runs depend on); without such a
# compiler the test fuzz_build fails, since scripts/install-deps installs it. Sanitizer builds of
# the main tree register nothing: the fuzz runs are already instrumented.
set(EMBERD_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs in the test suite")

function(emberd_fuzz_compiler_works result)
  find_program(EMBERD_CLANGXX clang++)
  find_program(EMBERD_CLANG clang)
  set(${result} FALSE PARENT_SCOPE)
  if(NOT EMBERD_CLANGXX OR NOT EMBERD_CLANG)
    return()
  endif()
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe}.cpp
       "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${EMBERD_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

if(EMBERD_SANITIZE STREQUAL "")
  emberd_fuzz_compiler_works(fuzz_ok)
  if(fuzz_ok)
    set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME fuzz_build
             COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/fuzz -DBINARY=${fuzz_build}
                     -DCXX=${EMBERD_CLANGXX} -DCC=${EMBERD_CLANG}
                     -P ${PROJECT_SOURCE_DIR}/fuzz/BuildFuzzers.cmake)
    # Alone: the clang build takes every core, which would slow the timed tests beside it.
    set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzzers TIMEOUT 900 RUN_SERIAL TRUE)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*Fuzzer.cpp)
    foreach(source ${fuzz_sources})
      get_filename_component(name ${source} NAME_WE)
      add_test(NAME fuzz_${name}
               COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run-fuzzer ${fuzz_build}/${name}
                       ${EMBERD_FUZZ_SECONDS} ${fuzz_build}/runs/${name})
      set_tests_properties(fuzz_${name} PROPERTIES FIXTURES_REQUIRED fuzzers TIMEOUT 300)
    endforeach()
  else()
    # scripts/install-deps installs the compiler: a machine without it must not pass quietly.
    set(missing "clang++ with libFuzzer not found (scripts/install-deps installs clang and libclang-rt)")
    message(WARNING "${missing}: the fuzz targets cannot run")
    add_test(NAME fuzz_build COMMAND sh -c "echo '${missing}' >&2; exit 1")
  endif()
endif()

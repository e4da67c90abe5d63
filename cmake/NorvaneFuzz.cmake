# The fuzz configuration (NORVANE_BUILD_FUZZ=ON, clang): every file of the build is compiled with
# libFuzzer's coverage instrumentation, so the fuzzers see the branches of the libraries they
# drive, not just their own few lines. Included before any target is made.
set(NORVANE_FUZZING OFF)
if(NORVANE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NORVANE_BUILD_FUZZ needs clang (CC=clang CXX=clang++); "
                        "other builds replay the fuzz corpora as tests without it")
  endif()
  set(NORVANE_FUZZING ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(fuzzers)
endif()

# norvane_add_fuzzer(NAME <name> SOURCES ... DEPS ... [CORPUS <dir>])
# Builds fuzz_<name>. In the fuzz configuration it links libFuzzer (`--target fuzzers` builds them
# all); otherwise it links the replay main and registers a ctest (label unit) that runs every file
# of the seed corpus.
function(norvane_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${F_NAME} ${F_SOURCES})
  target_link_libraries(fuzz_${F_NAME} PRIVATE norvane_options ${F_DEPS})
  if(NORVANE_FUZZING)
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers fuzz_${F_NAME})
  else()
    target_sources(fuzz_${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(F_CORPUS AND NORVANE_BUILD_TESTS)
      add_test(NAME fuzz_replay_${F_NAME} COMMAND fuzz_${F_NAME} ${F_CORPUS})
      set_tests_properties(fuzz_replay_${F_NAME} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()

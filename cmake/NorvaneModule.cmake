# Shared compile settings for every target of the project.
add_library(norvane_options INTERFACE)
target_compile_options(norvane_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  # g++ 12 reports false "maybe uninitialized" warnings inside libstdc++ (std::function in
  # std::regex) once optimisation and the sanitizers are on together.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  # Same for std::string copies at -O3 ("-Wrestrict") and for Asio's coroutine frames, whose own
  # operator new/delete pair it cannot match once inlined ("-Wmismatched-new-delete").
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Fuzz builds: Clang 14 warns about constructs g++ accepts in headers we do not own.
  target_compile_options(norvane_options INTERFACE -Wno-unused-private-field -Wno-gnu-zero-variadic-macro-arguments)
  # Asio looks for coroutines in libc++'s experimental header under clang; with libstdc++ they are
  # in <coroutine>, which clang 14 supports.
  target_compile_definitions(norvane_options INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
if(NORVANE_WERROR)
  target_compile_options(norvane_options INTERFACE -Werror)
endif()
target_include_directories(norvane_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Asio picks aligned_alloc or operator new per translation unit depending on include order, and
# the linker may then pair an allocation with the other kind of release: pin one kind everywhere.
target_compile_definitions(norvane_options INTERFACE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(NORVANE_SANITIZE)
  target_compile_options(norvane_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    # clang 14 cannot emit the function-type check for coroutine frames.
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  target_link_options(norvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(NORVANE_SANITIZE_THREAD)
  # Asio's handler fences (std_fenced_block) sit inside the scheduler's own locking, so TSan not
  # modelling them loses nothing; g++ warns of each one ("-Wtsan").
  target_compile_options(norvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(norvane_options INTERFACE -fsanitize=thread)
endif()

# With NORVANE_UNITY_BUILD, `target` compiles as one unit: its files share most of their headers
# and template instantiations (gtest, the fakes, the core's coroutines), which are then parsed and
# compiled once instead of once per file. g++ takes the included files for headers and warns of
# every coroutine frame that holds a type of their anonymous namespaces: harmless within one unit.
function(norvane_apply_unity_build target)
  if(NORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# norvane_add_module(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per module; targets are named norvane_<name>.
function(norvane_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(norvane_${M_NAME} STATIC ${M_SOURCES})
  target_link_libraries(norvane_${M_NAME} PUBLIC norvane_options ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  norvane_apply_unity_build(norvane_${M_NAME})
endfunction()

# The options scripts/test gives every test program (NORVANE_TEST_COMPILE_OPTIONS).
function(norvane_apply_test_options target)
  if(NORVANE_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${NORVANE_TEST_COMPILE_OPTIONS})
  endif()
endfunction()

# norvane_add_test(NAME <name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable, registered as one ctest test per suite run.
function(norvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${T_NAME} ${T_SOURCES})
  target_link_libraries(test_${T_NAME} PRIVATE norvane_options ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${T_NAME} PRIVATE
    NORVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    NORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  norvane_apply_test_options(test_${T_NAME})
  norvane_apply_unity_build(test_${T_NAME})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND test_${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
macro(norvane_add_existing_subdirectories)
  file(GLOB _norvane_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _norvane_children)
  foreach(_child IN LISTS _norvane_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

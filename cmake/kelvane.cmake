# Shared build helpers: warnings, sanitizers, platform libraries, unit tests, addons.

set(KV_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KV_WARNINGS -Wshadow=local)
endif()
# Implicit narrowing and sign changes: on the code that is clean of them (kv_conversion_clean).
# g++'s rules only; clang's -Wconversion takes in more and is not applied.
set(KV_CONVERSION_WARNINGS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KV_CONVERSION_WARNINGS -Wconversion -Wsign-conversion)
endif()
if(KV_WERROR)
  list(APPEND KV_WARNINGS -Werror)
endif()
if(KV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot assemble coroutines instrumented by -fsanitize=function.
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

if(KV_TSAN)
  if(KV_SANITIZE OR KV_ADDONS OR KV_FUZZ)
    message(FATAL_ERROR "KV_TSAN builds unit tests only: turn KV_SANITIZE, KV_ADDONS and KV_FUZZ off")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kv_platform_lib(<name> <sources...> [DEPS <targets...>])
# A static library kv_<name>; its headers are included as "<name>/<file>.hpp".
function(kv_platform_lib name)
  cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
  add_library(kv_${name} STATIC ${KV_UNPARSED_ARGUMENTS})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/platform)
  target_compile_options(kv_${name} PRIVATE ${KV_WARNINGS})
  set_target_properties(kv_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(KV_DEPS)
    target_link_libraries(kv_${name} PUBLIC ${KV_DEPS})
  endif()
  if(KV_FUZZ)
    # Coverage feedback from inside the library, not only from the fuzz targets' own files.
    target_compile_options(kv_${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# kv_conversion_clean(<targets...>)
# The targets' own sources are compiled with KV_CONVERSION_WARNINGS.
function(kv_conversion_clean)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${KV_CONVERSION_WARNINGS})
  endforeach()
endfunction()

# kv_unit_test(<name> <sources...> [DEPS <targets...>] [PEERS <regex>] [SLOW <regex>])
# A GoogleTest executable registered with CTest, one test per TEST(). A ThreadSanitizer
# build makes only those named in KV_TSAN_TESTS. Each test gets one label: "slow" when its
# name (Suite.Test) matches SLOW (it takes seconds), else "peers" when it matches PEERS (it
# starts a real peer: sshd, ssh-agent, a proxy, node), else "unit"; `ctest -L unit` runs
# the quick ones that need nothing.
function(kv_unit_test name)
  cmake_parse_arguments(KV "" "PEERS;SLOW" "DEPS" ${ARGN})
  if(KV_TSAN AND NOT name IN_LIST KV_TSAN_TESTS)
    return()
  endif()
  add_executable(${name} ${KV_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${KV_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  # The tests are known only once built: CTest reads this file after the list that the
  # discovery wrote (<name>_TESTS), and labels each test in it.
  if(NOT KV_PEERS)
    set(KV_PEERS "^$")
  endif()
  if(NOT KV_SLOW)
    set(KV_SLOW "^$")
  endif()
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels} "foreach(t IN LISTS ${name}_TESTS)
  if(t MATCHES [==[${KV_SLOW}]==])
    set_tests_properties(\"\${t}\" PROPERTIES LABELS slow)
  elseif(t MATCHES [==[${KV_PEERS}]==])
    set_tests_properties(\"\${t}\" PROPERTIES LABELS peers)
  else()
    set_tests_properties(\"\${t}\" PROPERTIES LABELS unit)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()

# kv_fuzz_target(<name> <source> [DEPS <targets...>])
# A libFuzzer target, built only with KV_FUZZ (clang). Its committed seeds are
# fuzz/corpus/<name without fuzz_>/ beside the calling CMakeLists.txt, if that exists.
function(kv_fuzz_target name)
  cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
  if(NOT KV_FUZZ)
    return()
  endif()
  add_executable(${name} ${KV_UNPARSED_ARGUMENTS})
  # scripts/fuzz looks for the targets at the top of the build directory.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${KV_DEPS})
  set_property(GLOBAL APPEND PROPERTY KV_FUZZ_TARGETS ${name})
  string(REGEX REPLACE "^fuzz_" "" stem ${name})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
    kv_fuzz_seeds(${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
  endif()
  # <name>.seeds beside the target: its seed directories, one a line, for scripts/fuzz.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${name}.seeds
    CONTENT "$<JOIN:$<TARGET_PROPERTY:${name},KV_FUZZ_SEEDS>,\n>\n")
endfunction()

# kv_fuzz_seeds(<target> <dirs...>)
# More seed directories for a fuzz target, e.g. test fixtures that are valid inputs, so
# that they need no copy in the corpus.
function(kv_fuzz_seeds name)
  if(KV_FUZZ)
    set_property(TARGET ${name} APPEND PROPERTY KV_FUZZ_SEEDS ${ARGN})
  endif()
endfunction()

# Node-API C headers only (never the whole Node include dir: it holds Node's own OpenSSL headers).
function(kv_node_api_headers)
  set(src ${PROJECT_SOURCE_DIR}/node_modules/node-api-headers/include)
  if(NOT EXISTS ${src}/node_api.h)
    message(FATAL_ERROR "node-api-headers is not installed: run scripts/setup")
  endif()
  set(dst ${PROJECT_BINARY_DIR}/node-api/include)
  foreach(h js_native_api.h js_native_api_types.h node_api.h node_api_types.h)
    configure_file(${src}/${h} ${dst}/${h} COPYONLY)
  endforeach()
  add_library(kv_node_api INTERFACE)
  target_include_directories(kv_node_api SYSTEM INTERFACE ${dst})
  target_compile_definitions(kv_node_api INTERFACE NAPI_VERSION=8)
endfunction()

# kv_addon(<name> <sources...> [DEPS <targets...>])
# A Node-API module <name>.node in the build directory's top.
function(kv_addon name)
  cmake_parse_arguments(KV "" "" "DEPS" ${ARGN})
  add_library(${name} MODULE ${KV_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".node"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_options(${name} PRIVATE -Wl,-z,undefs -Wl,-z,now -Wl,--exclude-libs,ALL)
  target_link_libraries(${name} PRIVATE kv_node_api ${KV_DEPS})
endfunction()

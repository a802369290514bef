if(MORVEL_SANITIZER STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(MORVEL_SANITIZER STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(MORVEL_SANITIZER STREQUAL "fuzzer")
  # libFuzzer builds (clang only): everything instrumented for coverage, the targets link the
  # fuzzer's main.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MORVEL_SANITIZER=fuzzer needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  # clang 14 cannot emit the function-type check for coroutine bodies under coverage
  # instrumentation ("Cannot represent a difference across sections"): that one check is left out.
  set(_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
           -fno-omit-frame-pointer)
  # clang 14 has no std::source_location with this standard library; fuzz/compat supplies it.
  include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/fuzz/compat)
elseif(NOT MORVEL_SANITIZER STREQUAL "")
  message(FATAL_ERROR "MORVEL_SANITIZER must be empty, address, thread or fuzzer")
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

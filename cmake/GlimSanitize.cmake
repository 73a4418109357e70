# Sanitizer builds (scripts/sanitize.sh, clang only). Everything, JUCE's modules included, is
# compiled with the same flags, so that the sanitizers see every access.
#   address: AddressSanitizer with UndefinedBehaviorSanitizer, plus libFuzzer's coverage so the
#            fuzz targets (fuzz/) link against the same objects as the tests.
#   thread:  ThreadSanitizer.
set(GLIM_SANITIZE "" CACHE STRING "Sanitizer build: address or thread (empty: none)")

if(GLIM_SANITIZE STREQUAL "address")
    set(GLIM_SANITIZER_FLAGS -fsanitize=address,undefined -fsanitize=fuzzer-no-link)
    set(GLIM_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
elseif(GLIM_SANITIZE STREQUAL "thread")
    set(GLIM_SANITIZER_FLAGS -fsanitize=thread)
    set(GLIM_SANITIZER_LINK_FLAGS -fsanitize=thread)
elseif(GLIM_SANITIZE)
    message(FATAL_ERROR "GLIM_SANITIZE must be address or thread, not ${GLIM_SANITIZE}")
endif()

if(GLIM_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "Sanitizer builds need clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(${GLIM_SANITIZER_FLAGS} -fno-omit-frame-pointer -g1)
    add_link_options(${GLIM_SANITIZER_LINK_FLAGS})
endif()

# tavrell_warnings(<target>...): the warnings every target of our own code is built with, as
# errors when TAVRELL_WARNINGS_AS_ERRORS is on (tools/test.sh turns it on for its GCC and Clang
# builds). Off by default: a newer compiler's new warnings must not stop a user's or a
# packager's build. Third-party and generated code (the embedded page sets) is left alone.
option(TAVRELL_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" OFF)

function(tavrell_warnings)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(TAVRELL_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
      # GCC's may-be-uninitialized guesses depend on what the optimiser inlines and fire inside
      # third-party headers (date.h's parser at -O2): kept as warnings, never errors.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
      endif()
    endif()
  endforeach()
endfunction()

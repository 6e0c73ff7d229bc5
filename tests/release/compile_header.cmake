# Compiles a caller of the release's header as C89, C99 and C11 with a C
# compiler and as C++98, C++11 and C++20 with a C++ compiler, each at
# -Wall -Wextra -pedantic with warnings made errors: the header a module
# includes must not make it fail its own build, whatever its language. Run
# with cmake -P:
#   -DCC=clang,--target=... -DCXX=clang++,--target=... (each a command)
#   -DINCLUDE=folder -DSOURCE=header_user.c -DSCRATCH=folder
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" cc "${CC}")
string(REPLACE "," ";" cxx "${CXX}")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
foreach(language_standard IN ITEMS c|c89 c|c99 c|c11 c++|c++98 c++|c++11 c++|c++20)
  string(REPLACE "|" ";" language_standard "${language_standard}")
  list(GET language_standard 0 language)
  list(GET language_standard 1 standard)
  if(language STREQUAL "c")
    set(compiler ${cc})
  else()
    set(compiler ${cxx})
  endif()
  execute_process(COMMAND ${compiler} -x ${language} -std=${standard}
      -Wall -Wextra -pedantic -Werror -I${INCLUDE} -c ${SOURCE} -o ${SCRATCH}/${standard}.o
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(SEND_ERROR "token_bucket.h does not compile cleanly as ${standard}:\n${output}")
  else()
    message(STATUS "as ${standard}: no warning")
  endif()
endforeach()

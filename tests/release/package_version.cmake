# What find_package makes of the installed release's CMake package for each
# request: any 1.x release answers 1.0; 2.0, a later 1.x, a 32-bit build
# and a build for the other system are refused. One consumer project asks
# each case in turn; the package is the installed tree's. The target's file
# is the plug-in of that tree. Run with cmake -P:
#   -DBUILD_DIR=... -DSCRATCH=... -DOTHER_SYSTEM=Windows|Linux -DPLUGIN_FILE=name
#   [-DTOOLCHAIN=file] (the consumer's, for the Windows package)
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/release
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

# Each case: what the consumer asks|what it must get (the start of its
# line). A case may first make the consumer a 32-bit build or one for the
# other system, whose refusal names the package's system.
set(cases
  "1.0|found"
  "1|found"
  "1.0.0|found"
  "1.0...<2.0|found"
  "1.0.0 EXACT|found"
  "0.9|refused"
  "1.1|refused"
  "2.0|refused"
  "2|refused"
  "32-bit:1.0|refused"
  "system:1.0|refused: this is the")
set(items "")
foreach(case IN LISTS cases)
  string(APPEND items " \"${case}\"")
endforeach()
file(WRITE ${SCRATCH}/consumer/CMakeLists.txt "
cmake_minimum_required(VERSION 3.19)
project(version_requests LANGUAGES C)
foreach(request IN ITEMS${items})
  string(REPLACE \"|\" \";\" fields \"\${request}\")
  list(GET fields 0 asked)
  unset(mox_token_bucket_FOUND)
  unset(mox_token_bucket_NOT_FOUND_MESSAGE)
  unset(mox_token_bucket_DIR CACHE)
  set(saved_size \${CMAKE_SIZEOF_VOID_P})
  set(saved_system \${CMAKE_SYSTEM_NAME})
  if(asked MATCHES \"^32-bit:(.*)\")
    set(CMAKE_SIZEOF_VOID_P 4)
    set(asked \${CMAKE_MATCH_1})
  elseif(asked MATCHES \"^system:(.*)\")
    set(CMAKE_SYSTEM_NAME ${OTHER_SYSTEM})
    set(asked \${CMAKE_MATCH_1})
  endif()
  separate_arguments(asked)
  find_package(mox_token_bucket \${asked} CONFIG QUIET)
  set(CMAKE_SIZEOF_VOID_P \${saved_size})
  set(CMAKE_SYSTEM_NAME \${saved_system})
  if(mox_token_bucket_FOUND)
    message(STATUS \"case \${request}: found \${mox_token_bucket_VERSION}\")
  else()
    message(STATUS \"case \${request}: refused: \${mox_token_bucket_NOT_FOUND_MESSAGE}\")
  endif()
endforeach()
file(GENERATE OUTPUT \${CMAKE_BINARY_DIR}/plugin_file.txt
  CONTENT \"$<TARGET_FILE:mox_token_bucket::mox_token_bucket>\")
")
set(toolchain_option)
if(TOOLCHAIN)
  set(toolchain_option --toolchain ${TOOLCHAIN})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/consumer -B ${SCRATCH}/consumer-build
                  -DCMAKE_PREFIX_PATH=${SCRATCH}/release ${toolchain_option}
                RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "${output}${errors}")
if(failed)
  message(FATAL_ERROR "the consumer's configure failed")
endif()
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 1 expected)
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" pattern "case ${case}: ${expected}")
  if(NOT output MATCHES "${pattern}")
    message(SEND_ERROR "find_package(mox_token_bucket ${case}) is not ${expected}")
  endif()
endforeach()
file(READ ${SCRATCH}/consumer-build/plugin_file.txt plugin)
if(NOT plugin STREQUAL "${SCRATCH}/release/bin/${PLUGIN_FILE}")
  message(SEND_ERROR "the target's file is ${plugin}, not the release's bin/${PLUGIN_FILE}")
endif()

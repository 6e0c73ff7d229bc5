# Moves an installed ELF binary's debug information into
# DEBUG_DIR/.build-id/xx/yyyy.debug, where gdb and the other tools look it up
# by the binary's build id, and leaves the binary stripped. Run with cmake -P:
#   -DFILE=bin/x.so -DDEBUG_DIR=lib/debug -DOBJCOPY=objcopy -DREADELF=readelf
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -n ${FILE} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${FILE} has no build id")
endif()
set(debug_file ${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
get_filename_component(debug_folder ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_folder})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${FILE} ${debug_file} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-debug --strip-unneeded ${FILE} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Debug file: ${debug_file}")

# What a reviewer checks of a shipped Linux binary, from what readelf reads
# in it: full RELRO (the GOT read-only once loaded, every symbol bound at
# load), a stack that is never executable, no segment both writable and
# executable, the stack protector (the binary calls __stack_chk_fail, so
# some function of it checks its canary), and for the plug-in exactly its
# three functions exported.
# Run with cmake -P:
#   -DREADELF=readelf -DBINARY=x.so [-DEXPORTS=a,b,c]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)

function(breach text)
  message(STATUS "hardening broken: ${text}")
  set_property(GLOBAL PROPERTY hardening_broken TRUE)
endfunction()

function(read what out)
  execute_process(COMMAND ${READELF} ${what} -W ${BINARY} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${READELF} ${what} ${BINARY} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read(--program-headers segments)
if(NOT segments MATCHES "\n +GNU_RELRO ")
  breach("${BINARY} has no RELRO segment")
endif()
if(NOT segments MATCHES "\n +GNU_STACK [^\n]* RW  ")
  breach("${BINARY} asks for an executable stack (or says nothing of its stack)")
endif()
string(REGEX MATCHALL "\n +LOAD [^\n]*" loads "${segments}")
foreach(load IN LISTS loads)
  if(load MATCHES " RWE ")
    breach("${BINARY} has a segment both writable and executable:${load}")
  endif()
endforeach()

read(--dynamic dynamic)
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  breach("${BINARY} binds its symbols lazily: RELRO is partial")
endif()

read(--dyn-syms symbols)
if(NOT symbols MATCHES " UND __stack_chk_fail(@|\n)")
  breach("${BINARY} has no stack protector: it never calls __stack_chk_fail")
endif()

if(DEFINED EXPORTS)
  # Defined symbols of the dynamic table, as "... GLOBAL DEFAULT 12 name".
  string(REGEX MATCHALL "\n[^\n]+ (GLOBAL|WEAK) +(DEFAULT|PROTECTED) +[0-9]+ [^\n]+" defined "${symbols}")
  set(found)
  foreach(line IN LISTS defined)
    string(REGEX REPLACE ".* " "" name "${line}")
    string(REGEX REPLACE "@.*" "" name "${name}")
    list(APPEND found "${name}")
  endforeach()
  compare_exports("${found}" "${EXPORTS}")
  message(STATUS "exports of ${BINARY}: ${found}")
endif()

get_property(broken GLOBAL PROPERTY hardening_broken)
if(broken)
  message(FATAL_ERROR "${BINARY} is not hardened as it must be")
endif()
message(STATUS "${BINARY}: full RELRO, no executable stack, no writable code, the stack protector")

# Checks a Windows binary's tables against the contract with the agent, from
# what objdump reads in them. Run with cmake -P:
#   -DOBJDUMP=... -DCHECK=exports -DBINARY=x.dll -DDLL_NAME=x.dll -DEXPORTS=a,b,c
#   -DOBJDUMP=... -DCHECK=imports -DBINARY=x.dll -DALLOWED=a.dll,b.dll -DKERNEL32_CALLS=f,g
#   -DOBJDUMP=... -DCHECK=no_runtime -DFOLDER=bin
# Names are compared without regard to case, as Windows resolves DLL names.
cmake_minimum_required(VERSION 3.25)

# Found in a DLL's imports, these mean that the compiler's runtime would have
# to travel with it.
set(COMPILER_RUNTIME_PATTERN "^(libstdc\\+\\+|libgcc|libwinpthread|libssp|libatomic|libgomp|libquadmath)")
# Windows' own libraries, on every installation.
set(SYSTEM_DLLS kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll ws2_32.dll mswsock.dll
    shell32.dll ole32.dll bcrypt.dll)

# Each breach on a line of its own (CMake would wrap an error message), and
# the check fails at the end.
function(breach text)
  message(STATUS "contract broken: ${text}")
  set_property(GLOBAL PROPERTY contract_broken TRUE)
endfunction()

function(read_tables binary out)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE tables ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${error}")
  endif()
  set(${out} "${tables}" PARENT_SCOPE)
endfunction()

function(imported_dlls tables out)
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${tables}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(check_no_runtime binary)
  read_tables(${binary} tables)
  imported_dlls("${tables}" dlls)
  foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" lower)
    if(lower MATCHES "${COMPILER_RUNTIME_PATTERN}")
      breach("${binary} imports the compiler runtime ${dll}")
    endif()
  endforeach()
endfunction()

if(NOT OBJDUMP OR NOT CHECK)
  message(FATAL_ERROR "OBJDUMP and CHECK must be given")
endif()

if(CHECK STREQUAL "exports")
  read_tables(${BINARY} tables)
  string(FIND "${tables}" "The Export Tables" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${BINARY} exports nothing")
  endif()
  string(SUBSTRING "${tables}" ${start} -1 exports)

  string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)" _ "${exports}")
  if(NOT CMAKE_MATCH_1 STREQUAL DLL_NAME)
    breach("the export table names the DLL \"${CMAKE_MATCH_1}\", not \"${DLL_NAME}\"")
  endif()

  # Every export has an address; a name-less one (by ordinal only) would
  # not show among the names.
  string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)" _ "${exports}")
  math(EXPR address_count "0x${CMAKE_MATCH_1}")

  # One name a line, as "\t[   0] name"; brackets would upset CMake's lists.
  string(FIND "${exports}" "[Ordinal/Name Pointer] Table\n" names_start)
  if(names_start EQUAL -1)
    message(FATAL_ERROR "no export name table in ${BINARY}")
  endif()
  string(SUBSTRING "${exports}" ${names_start} -1 names_part)
  string(FIND "${names_part}" "\n\n" names_end)
  string(SUBSTRING "${names_part}" 0 ${names_end} names_part)
  string(REPLACE "[" "<" names_part "${names_part}")
  string(REPLACE "]" ">" names_part "${names_part}")
  string(REPLACE "\n" ";" name_lines "${names_part}")
  list(REMOVE_AT name_lines 0)
  set(found)
  foreach(line IN LISTS name_lines)
    if(NOT line MATCHES "^\t< *[0-9]+> (.+)$")
      message(FATAL_ERROR "unreadable export line: ${line}")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND found "${name}")
  endforeach()

  string(REPLACE "," ";" expected "${EXPORTS}")
  foreach(name IN LISTS found)
    if(NOT name IN_LIST expected)
      breach("unexpected export: ${name}")
    endif()
  endforeach()
  foreach(name IN LISTS expected)
    if(NOT name IN_LIST found)
      breach("missing export: ${name}")
    endif()
  endforeach()
  list(LENGTH found name_count)
  if(NOT address_count EQUAL name_count)
    breach("${address_count} exports, of which ${name_count} have names")
  endif()
  message(STATUS "exports of ${BINARY}: ${found}")

elseif(CHECK STREQUAL "imports")
  read_tables(${BINARY} tables)
  imported_dlls("${tables}" dlls)
  string(REPLACE "," ";" allowed "${ALLOWED}")
  list(APPEND allowed ${SYSTEM_DLLS})
  list(TRANSFORM allowed TOLOWER)
  foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" lower)
    if(lower MATCHES "${COMPILER_RUNTIME_PATTERN}")
      breach("${BINARY} imports the compiler runtime ${dll}")
    elseif(NOT lower IN_LIST allowed AND NOT lower MATCHES "^api-ms-win-")
      breach("${BINARY} imports ${dll}, neither a system nor an agent DLL")
    endif()
  endforeach()

  # The named functions must come from Windows itself, not from some library
  # standing in for it.
  string(REGEX MATCH "DLL Name: KERNEL32.dll\n.*" kernel32 "${tables}")
  string(FIND "${kernel32}" "\n\n" block_end)
  if(NOT block_end EQUAL -1)
    string(SUBSTRING "${kernel32}" 0 ${block_end} kernel32)
  endif()
  string(REGEX MATCHALL "\n\t[0-9a-fA-F]+\t +[0-9]+ +[A-Za-z0-9_]+" entries "${kernel32}")
  set(kernel32_calls)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".* " "" call "${entry}")
    list(APPEND kernel32_calls "${call}")
  endforeach()
  string(REPLACE "," ";" required "${KERNEL32_CALLS}")
  foreach(call IN LISTS required)
    if(NOT call IN_LIST kernel32_calls)
      breach("${BINARY} does not import ${call} from KERNEL32.dll")
    endif()
  endforeach()
  message(STATUS "imports of ${BINARY}: ${dlls}")

elseif(CHECK STREQUAL "no_runtime")
  file(GLOB binaries ${FOLDER}/*.dll ${FOLDER}/*.exe)
  if(NOT binaries)
    message(FATAL_ERROR "no binaries in ${FOLDER}")
  endif()
  foreach(binary IN LISTS binaries)
    check_no_runtime(${binary})
  endforeach()
  list(LENGTH binaries checked)
  message(STATUS "${checked} binaries in ${FOLDER} import no compiler runtime")

else()
  message(FATAL_ERROR "unknown CHECK ${CHECK}")
endif()

get_property(broken GLOBAL PROPERTY contract_broken)
if(broken)
  message(FATAL_ERROR "the binary contract is broken")
endif()

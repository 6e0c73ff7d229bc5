# Checks a Windows binary's tables against the contract with the agent, from
# what objdump reads in them. Run with cmake -P:
#   -DOBJDUMP=... -DCHECK=exports -DBINARY=x.dll -DDLL_NAME=x.dll -DEXPORTS=a,b,c
#   -DOBJDUMP=... -DCHECK=imports -DBINARY=x.dll -DALLOWED=a.dll,b.dll -DKERNEL32_CALLS=f,g
#   -DOBJDUMP=... -DCHECK=no_runtime -DFOLDER=bin
#   -DOBJDUMP=... -DCHECK=hardening -DBINARY=x.dll
#   -DOBJDUMP=... -DCHECK=symbols -DBINARY=x.dll -DPDB=x.pdb -DREADOBJ=llvm-readobj -DPDBUTIL=llvm-pdbutil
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

# The names a binary exports against the names it must export, each one off
# a breach.
function(compare_exports found expected_list)
  string(REPLACE "," ";" expected "${expected_list}")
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

  compare_exports("${found}" "${EXPORTS}")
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

elseif(CHECK STREQUAL "hardening")
  # What a Windows reviewer looks for: the loader may put the image at any
  # of the 64-bit address space's places (ASLR with high entropy), data is
  # never executed (DEP), and no section is both writable and executable.
  # (Control Flow Guard is not among them: Debian's mingw-w64 runtime has no
  # load-configuration directory to hold its tables.)
  read_tables(${BINARY} tables)
  if(NOT tables MATCHES "\nDllCharacteristics[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "no DllCharacteristics in ${BINARY}")
  endif()
  set(characteristics_hex "${CMAKE_MATCH_1}")
  math(EXPR characteristics "0x${characteristics_hex}")
  foreach(flag IN ITEMS "HIGH_ENTROPY_VA|0x20" "DYNAMIC_BASE|0x40" "NX_COMPAT|0x100")
    string(REPLACE "|" ";" flag "${flag}")
    list(GET flag 0 name)
    list(GET flag 1 bit)
    math(EXPR set "${characteristics} & ${bit}")
    if(NOT set)
      breach("${BINARY} lacks ${name}")
    endif()
  endforeach()
  # Relocations are what lets the loader move the image at all.
  if(tables MATCHES "relocations stripped")
    breach("${BINARY} has its relocations stripped")
  endif()
  execute_process(COMMAND ${OBJDUMP} -h ${BINARY} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE sections ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -h ${BINARY} failed: ${error}")
  endif()
  # Each section is a line with its name, then a line of flags: executable
  # ones are CODE, and only READONLY ones are not writable.
  string(REGEX MATCHALL "\n +[0-9]+ [^ \n]+ [^\n]*\n[^\n]+" entries "${sections}")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^\n +[0-9]+ ([^ \n]+)" _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    if(entry MATCHES "CODE" AND NOT entry MATCHES "READONLY")
      breach("${BINARY}: section ${name} is writable and executable")
    endif()
  endforeach()
  list(LENGTH entries section_count)
  message(STATUS "${BINARY}: DllCharacteristics ${characteristics_hex}, ${section_count} sections checked")

elseif(CHECK STREQUAL "symbols")
  # WinDbg and Visual Studio take a PDB for a module only when its GUID and
  # age are those of the module's CodeView debug record; the record names
  # the PDB by file name only, so that it is looked for on the symbol path
  # and beside the module, never in this build's folders. The module itself
  # carries no DWARF, which those tools cannot read.
  execute_process(COMMAND ${READOBJ} --coff-debug-directory ${BINARY} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE record ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${READOBJ} --coff-debug-directory ${BINARY} failed: ${error}")
  endif()
  if(NOT record MATCHES "Type: CodeView")
    breach("${BINARY} has no CodeView debug record")
  endif()
  string(REGEX MATCH "PDBGUID: [(]([0-9A-F ]+)[)]" _ "${record}")
  string(REPLACE " " "" record_guid "${CMAKE_MATCH_1}")
  string(REGEX MATCH "PDBAge: ([0-9]+)" _ "${record}")
  set(record_age "${CMAKE_MATCH_1}")
  string(REGEX MATCH "PDBFileName: ([^\n]*)" _ "${record}")
  set(record_file "${CMAKE_MATCH_1}")
  get_filename_component(pdb_name ${PDB} NAME)
  if(NOT record_file STREQUAL pdb_name)
    breach("${BINARY}'s debug record names \"${record_file}\", not \"${pdb_name}\"")
  endif()

  execute_process(COMMAND ${PDBUTIL} dump --summary ${PDB} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE summary ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "${PDBUTIL} dump --summary ${PDB} failed: ${error}")
  endif()
  # The PDB shows its GUID in the registry's form, {D1D2D3D4-W1W2-W3W4-B..},
  # whose first three fields are little-endian: the record's bytes in order.
  if(NOT summary MATCHES "GUID: {([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)-([0-9A-F]+)}")
    message(FATAL_ERROR "no GUID in the summary of ${PDB}")
  endif()
  set(pdb_guid "")
  foreach(field IN ITEMS 1 2 3)
    set(hex "${CMAKE_MATCH_${field}}")
    string(LENGTH "${hex}" length)
    while(length GREATER 0)
      math(EXPR length "${length} - 2")
      string(SUBSTRING "${hex}" ${length} 2 byte)
      string(APPEND pdb_guid "${byte}")
    endwhile()
  endforeach()
  string(APPEND pdb_guid "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
  string(REGEX MATCH "Age: ([0-9]+)" _ "${summary}")
  set(pdb_age "${CMAKE_MATCH_1}")
  if(NOT record_guid STREQUAL pdb_guid OR NOT record_age STREQUAL pdb_age)
    breach("${pdb_name} is GUID ${pdb_guid} age ${pdb_age}; ${BINARY} asks for GUID ${record_guid} age ${record_age}")
  endif()

  execute_process(COMMAND ${OBJDUMP} -h ${BINARY} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[.]debug_[a-z_]+" dwarf "${sections}")
  if(dwarf)
    breach("${BINARY} carries DWARF sections: ${dwarf}")
  endif()
  message(STATUS "${BINARY} names ${record_file}, GUID ${record_guid} age ${record_age}")

else()
  message(FATAL_ERROR "unknown CHECK ${CHECK}")
endif()

get_property(broken GLOBAL PROPERTY contract_broken)
if(broken)
  message(FATAL_ERROR "the binary contract is broken")
endif()

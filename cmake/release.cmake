# Who ships the binaries, for their version resources: the team that ships
# the agent sets these (empty, the resources carry neither string).
set(TB_COMPANY_NAME "" CACHE STRING "CompanyName of the shipped binaries' version resources")
set(TB_LEGAL_COPYRIGHT "" CACHE STRING "LegalCopyright of the shipped binaries' version resources")

# Appends to `out` the resource line of string `name`, unless `value` is
# empty: a resource string escapes a backslash with one more and doubles its
# quotes.
function(tb_rc_string_value out name value)
  if(value STREQUAL "")
    return()
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${${out}}      VALUE \"${name}\", \"${value}\"\n" PARENT_SCOPE)
endfunction()

# Gives a Windows binary its version resource (release/version.rc.in), with
# the project's version. Company and copyright may hold any UTF-8 text.
#   tb_version_resource(target FILE_NAME VFT_DLL|VFT_APP "description" "company" "copyright")
function(tb_version_resource target file_name file_type description company copyright)
  set(TB_RC_ORIGINAL_FILENAME ${file_name})
  set(TB_RC_FILETYPE ${file_type})
  set(TB_RC_DESCRIPTION "${description}")
  set(TB_RC_INTERNAL_NAME ${target})
  set(TB_RC_OWNER_VALUES "")
  tb_rc_string_value(TB_RC_OWNER_VALUES CompanyName "${company}")
  tb_rc_string_value(TB_RC_OWNER_VALUES LegalCopyright "${copyright}")
  set(rc ${CMAKE_BINARY_DIR}/release/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/release/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# What each shipped binary carries beside its code: on Windows a version
# resource and its symbols in a PDB; natively a build id, by which its debug
# file is found once release/ split it off at install, and full RELRO.
# Called in the folder that defines the binary (a step after its link must
# be added there).
#   tb_ship_binary(target FILE_NAME VFT_DLL|VFT_APP "description")
function(tb_ship_binary target file_name file_type description)
  if(WIN32)
    tb_version_resource(${target} ${file_name} ${file_type} "${description}"
      "${TB_COMPANY_NAME}" "${TB_LEGAL_COPYRIGHT}")

    # lld writes a PDB beside the binary whose GUID and age the binary's
    # CodeView record names, and the binary keeps no DWARF (the mingw
    # runtime's own, which no Windows tool reads and lld leaves in). The
    # record names the PDB by its file name alone and the PE header's time
    # stamp is a hash of the content, so that two builds of one commit in
    # two folders give one file.
    # lld keeps its command line in the PDB, and makes every relative path
    # in it (the sources', the objects', the PDB's own) absolute under
    # -pdbsourcepath: "." keeps them relative, and the PDB is named relative
    # to the folder the link runs in, the build's top folder (Ninja's way).
    get_filename_component(stem ${file_name} NAME_WLE)
    file(RELATIVE_PATH pdb ${CMAKE_BINARY_DIR} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${stem}.pdb)
    target_link_options(${target} PRIVATE
      "-Wl,--pdb=${pdb}"
      "-Wl,--Xlink=-pdbaltpath:%_PDB%"
      "-Wl,--Xlink=-pdbsourcepath:."
      "-Wl,--Xlink=-Brepro")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_STRIP} --strip-debug $<TARGET_FILE:${target}>
      VERBATIM)
  else()
    # Full RELRO (the GOT, through which every take of the plug-in calls the
    # lock, read-only once loaded: every symbol is bound at load) and a stack
    # that is never executable.
    target_link_options(${target} PRIVATE "-Wl,--build-id=sha1"
      "-Wl,-z,relro,-z,now" "-Wl,-z,noexecstack")
  endif()
endfunction()

# Where release/ makes the plug-in's import libraries (Windows), which the
# tests link modules against, and the tools that make them.
set(TB_IMPORT_LIBRARY_DIR ${CMAKE_BINARY_DIR}/release/lib)
if(WIN32)
  find_program(TB_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
  find_program(TB_GNU_DLLTOOL NAMES ${TB_MINGW_TRIPLE}-dlltool REQUIRED)
endif()

# Makes a package with cpack in a fresh folder and checks it: one folder
# inside, named as the package, whose SHA256SUMS lists every other file with
# its hash; the files named in MUST_HOLD among them; the very files, and no
# others, that installing its component gives; and the .sha256 file beside
# the package giving the package's own hash. Run with cmake -P:
#   -DBUILD_DIR=... -DSCRATCH=... -DMUST_HOLD=bin/x.dll,...
#   -DCONFIG=CPackConfig.cmake -DCOMPONENT=release (the package's configuration
#    in BUILD_DIR, and the component it holds)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/sha256sums.cmake)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
execute_process(COMMAND cpack --config ${BUILD_DIR}/${CONFIG} -B ${SCRATCH}
                WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE failed OUTPUT_VARIABLE output)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages ${SCRATCH}/*.zip ${SCRATCH}/*.tar.gz)
list(LENGTH packages package_count)
if(NOT package_count EQUAL 1)
  message(FATAL_ERROR "cpack made ${package_count} packages: ${packages}")
endif()
set(package ${packages})
get_filename_component(package_file ${package} NAME)
string(REGEX REPLACE "[.](zip|tar[.]gz)$" "" package_name ${package_file})

file(STRINGS ${package}.sha256 checksum_line)
file(SHA256 ${package} package_hash)
if(NOT checksum_line STREQUAL "${package_hash}  ${package_file}")
  message(SEND_ERROR "${package_file}.sha256 says \"${checksum_line}\", not the package's hash")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package}
                WORKING_DIRECTORY ${SCRATCH}/unpacked COMMAND_ERROR_IS_FATAL ANY)
file(GLOB top RELATIVE ${SCRATCH}/unpacked ${SCRATCH}/unpacked/*)
if(NOT top STREQUAL package_name)
  message(FATAL_ERROR "the package holds ${top}, not the one folder ${package_name}")
endif()
set(root ${SCRATCH}/unpacked/${package_name})
file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
verify_sha256sums(${root} "${files}")
string(REPLACE "," ";" must_hold "${MUST_HOLD}")
foreach(file IN LISTS must_hold)
  if(NOT file IN_LIST files)
    message(SEND_ERROR "${package_file} holds no ${file}")
  endif()
endforeach()

# The package is its component's install tree, file for file.
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/installed
                  --component ${COMPONENT}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install --component ${COMPONENT} failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${SCRATCH}/installed ${SCRATCH}/installed/*)
foreach(file IN LISTS files)
  if(NOT file IN_LIST installed)
    message(SEND_ERROR "${package_file} holds ${file}, which the ${COMPONENT} component does not install")
  elseif(NOT file STREQUAL "SHA256SUMS")
    file(SHA256 ${root}/${file} packed_hash)
    file(SHA256 ${SCRATCH}/installed/${file} installed_hash)
    if(NOT packed_hash STREQUAL installed_hash)
      message(SEND_ERROR "${package_file} holds another ${file} than the ${COMPONENT} component installs")
    endif()
  endif()
endforeach()
foreach(file IN LISTS installed)
  if(NOT file IN_LIST files)
    message(SEND_ERROR "${package_file} lacks ${file}, which the ${COMPONENT} component installs")
  endif()
endforeach()
message(STATUS "${package_file}: ${files}")

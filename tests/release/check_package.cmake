# Makes the package with cpack in a fresh folder and checks it: one folder
# inside, named as the package, whose SHA256SUMS lists every other file with
# its hash; the files named in MUST_HOLD among them; and the .sha256 file
# beside the package giving the package's own hash. Run with cmake -P:
#   -DBUILD_DIR=... -DSCRATCH=... -DMUST_HOLD=bin/x.dll,...
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/sha256sums.cmake)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}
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
message(STATUS "${package_file}: ${files}")

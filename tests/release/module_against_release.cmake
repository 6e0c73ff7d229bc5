# A module built as the agent's engineers build one, against the release
# alone, and run beside the plug-in. The example module's CMake project
# finds the release's CMake package; its link must take the import library
# (or the .so) of the release; run-module then starts the plug-in and calls
# the module, whose take must be granted, and the plug-in ends the run with
# its status 1. Run with cmake -P:
#   -DBUILD_DIR=... -DSCRATCH=... -DFROM=install|packages
#   -DTOOLCHAIN=file (none: the host's compilers) -DFIND=prefix|dir
#   -DLIBRARY=file name the link must name (mox_token_bucket.1.lib, ...)
#   [-DEMULATOR=wine-run]
#   install:  -DEXAMPLE=source folder -DRUN_MODULE=built run-module
#             -DSETTINGS=file [-DAGENT_ROOT_DRIVE=Z:]: "@" in a fresh folder
#   packages: both packages made by cpack and unpacked, the example taken
#             from the kit, the plug-in copied into the kit's bin/ as
#             DEVKIT.md says, the kit's run-module run there and the kit's
#             tbctl asked for the buckets meanwhile; with
#             -DDEVKIT_PAGE=DEVKIT.md -DPYTHON=python3 the run prints what
#             the page shows
# FIND=dir gives the package's folder as mox_token_bucket_DIR, as a cross
# toolchain that keeps find_package inside its own sysroot needs.
# -DRECIPE_PAGE=INTEGRATION.md -DRECIPE_HEADING="### ..." -DRECIPE_INDEX=0
# -DPYTHON=python3 -DTOOLS=folder builds it by running that fenced block of
# the page as it stands, with sh in the release folder (module.c copied in),
# the tools folder first on PATH.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

if(FROM STREQUAL "install")
  set(release ${SCRATCH}/release)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${release}
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "cmake --install failed")
  endif()
  set(example ${EXAMPLE})
  set(run_module ${RUN_MODULE})
  set(root ${SCRATCH}/agent)
  file(MAKE_DIRECTORY ${root}/bin ${root}/config)
  file(COPY_FILE ${SETTINGS} ${root}/config/cap_log_conf.ini)
  # The agent takes settings that only their owner may write.
  file(CHMOD ${root}/config/cap_log_conf.ini PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # A Windows program under Wine sees this machine's folders on its drive Z:.
  set(ENV{ZEM_AGENT_ROOT} "${AGENT_ROOT_DRIVE}${root}/bin")
elseif(FROM STREQUAL "packages")
  foreach(config IN ITEMS CPackConfig.cmake CPackDevkitConfig.cmake)
    execute_process(COMMAND cpack --config ${BUILD_DIR}/${config} -B ${SCRATCH}/packages
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
      message(FATAL_ERROR "cpack --config ${config} failed:\n${output}")
    endif()
  endforeach()
  file(GLOB packages ${SCRATCH}/packages/*.zip ${SCRATCH}/packages/*.tar.gz)
  file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
  foreach(package IN LISTS packages)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package}
                    WORKING_DIRECTORY ${SCRATCH}/unpacked COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(GLOB kits LIST_DIRECTORIES true ${SCRATCH}/unpacked/*-devkit)
  list(LENGTH kits kit_count)
  if(NOT kit_count EQUAL 1)
    message(FATAL_ERROR "not one developer kit among the packages: ${packages}")
  endif()
  string(REGEX REPLACE "-devkit$" "" release "${kits}")
  if(NOT IS_DIRECTORY ${release})
    message(FATAL_ERROR "no release package beside the kit ${kits}")
  endif()
  set(kit ${kits})
  set(example ${kit}/examples/module)
  file(GLOB plugin ${release}/bin/mox_token_bucket.1.*)
  list(FILTER plugin EXCLUDE REGEX "[.]pdb$")
  file(COPY ${plugin} DESTINATION ${kit}/bin)
  file(GLOB run_module ${kit}/bin/run-module*)
  unset(ENV{ZEM_AGENT_ROOT})
else()
  message(FATAL_ERROR "FROM must be install or packages")
endif()

get_filename_component(release ${release} REALPATH)
if(RECIPE_PAGE)
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/release_doc.py block --page ${RECIPE_PAGE}
                    "--heading=${RECIPE_HEADING}" --index ${RECIPE_INDEX}
                  OUTPUT_VARIABLE recipe COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "the recipe:\n${recipe}")
  file(COPY ${example}/module.c DESTINATION ${release})
  set(ENV{PATH} "${TOOLS}:$ENV{PATH}")
  execute_process(COMMAND sh -e -c "${recipe}" WORKING_DIRECTORY ${release}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "the recipe failed:\n${output}")
  endif()
  file(GLOB built ${release}/module.dll ${release}/module.so)
  file(MAKE_DIRECTORY ${SCRATCH}/module-build)
  file(COPY ${built} DESTINATION ${SCRATCH}/module-build)
else()
  set(configure_args -S ${example} -B ${SCRATCH}/module-build -G Ninja -DCMAKE_BUILD_TYPE=Release)
  if(TOOLCHAIN)
    list(APPEND configure_args --toolchain ${TOOLCHAIN})
  endif()
  if(FIND STREQUAL "dir")
    list(APPEND configure_args -Dmox_token_bucket_DIR=${release}/lib/cmake/mox_token_bucket)
  else()
    list(APPEND configure_args -DCMAKE_PREFIX_PATH=${release})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${configure_args}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "the example module's configure failed:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${SCRATCH}/module-build -v
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "the example module's build failed:\n${output}")
  endif()
  message(STATUS "build:\n${output}")
  # The link names the release's own file, not a copy in this build. (A
  # recipe names its library itself; that the module runs shows it took it.)
  string(REGEX MATCH "[^\n]*-o module[.]so[^\n]*|[^\n]*-o module[.]dll[^\n]*|[^\n]*/out:module[.]dll[^\n]*"
         link_line "${output}")
  string(FIND "${link_line}" "${release}/" in_release)
  string(FIND "${link_line}" "/${LIBRARY}" names_library)
  if(in_release EQUAL -1 OR names_library EQUAL -1)
    message(SEND_ERROR "the module's link does not take ${LIBRARY} of ${release}:\n${link_line}")
  endif()
endif()
file(GLOB module ${SCRATCH}/module-build/module.dll ${SCRATCH}/module-build/module.so)
if(NOT module)
  message(FATAL_ERROR "the example module's build made no module")
endif()

if(FROM STREQUAL "packages")
  # As DEVKIT.md runs it: run-module, and tbctl from a second prompt once
  # the plug-in has started.
  file(GLOB tbctl ${kit}/bin/tbctl ${kit}/bin/tbctl.exe)
  file(WRITE ${SCRATCH}/run.sh "\"$@\" ${run_module} --duration 3 ${module} >run.out 2>run.err &
run=$!
waited=0
until grep -q 'the plug-in has started' run.out; do
  kill -0 $run 2>/dev/null && [ $waited -lt 1800 ] || break
  sleep 0.1
  waited=$((waited + 1))
done
\"$@\" ${tbctl} status >tbctl.out 2>&1 && echo 0 >tbctl.status || echo $? >tbctl.status
wait $run && echo 0 >run.status || echo $? >run.status
")
  execute_process(COMMAND sh ${SCRATCH}/run.sh ${EMULATOR} WORKING_DIRECTORY ${SCRATCH} TIMEOUT 240)
  file(READ ${SCRATCH}/run.out output)
  file(READ ${SCRATCH}/run.err errors)
  file(STRINGS ${SCRATCH}/run.status status)
  file(READ ${SCRATCH}/tbctl.out tbctl_output)
  file(STRINGS ${SCRATCH}/tbctl.status tbctl_status)
  message(STATUS "tbctl status:\n${tbctl_output}")
  if(NOT tbctl_status STREQUAL "0" OR NOT tbctl_output MATCHES "\n0 +active [^\n]*\n1 +active ")
    message(SEND_ERROR "tbctl status, while run-module runs, ended with ${tbctl_status} and no active buckets")
  endif()
else()
  execute_process(COMMAND ${EMULATOR} ${run_module} --duration 0.5 ${module}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 180)
endif()
message(STATUS "run-module:\n${output}${errors}")
if(NOT status STREQUAL "1")
  message(SEND_ERROR "run-module ended with ${status}, not with the plug-in's 1")
endif()
foreach(line IN ITEMS "mox_token_bucket_init[(][)] = 0\r?\n" "calling module_start[(][)]\r?\n"
                      "\nmodule_start[(][)] = 0\r?\n" "ending the event loops")
  if(NOT output MATCHES "${line}")
    message(SEND_ERROR "run-module's output lacks ${line}")
  endif()
endforeach()
# The page's sample of a run, against this one.
if(DEVKIT_PAGE)
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/release_doc.py sample-run --page ${DEVKIT_PAGE}
                    "--heading=## Running a module" --output ${SCRATCH}/run.out
                  RESULT_VARIABLE failed)
  if(failed)
    message(SEND_ERROR "the run does not print what DEVKIT.md shows")
  endif()
endif()

# One fuzz test of the test command: the fuzzer replays the seed corpus, then
# makes RUNS executions from the seed SEED, so that the same tree always does
# the same work. Run with cmake -P:
#   -DFUZZER=program -DSEED_CORPUS=folder -DSCRATCH=folder -DSEED=n -DRUNS=n
# What the run finds goes to SCRATCH, emptied first: a corpus left by an
# earlier run would change the work. A crash, leak or timeout leaves its
# input in SCRATCH and the test prints the command that replays it.
#
# Two of libFuzzer's defaults depend on more than the seed, and are off:
# mutations that copy the values of recent comparisons (-use_cmp), which
# include addresses and so change with the address-space layout, and the
# rereading of the corpus folder once a second (-reload). (The third, the
# stack-depth feature, is left out when the fuzzers are compiled.)
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus")
execute_process(
  COMMAND "${FUZZER}" -seed=${SEED} -runs=${RUNS} -use_cmp=0 -reload=0 -max_len=8192
          -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${SCRATCH}/
          "${SCRATCH}/corpus" "${SEED_CORPUS}"
  RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  file(GLOB found LIST_DIRECTORIES false "${SCRATCH}/*")
  if(found)
    foreach(input IN LISTS found)
      message(STATUS "replay with: ${FUZZER} ${input}")
    endforeach()
  endif()
  message(FATAL_ERROR "${FUZZER} ended with ${status}")
endif()

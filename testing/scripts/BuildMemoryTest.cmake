# The memory a build counts on (cmake/BuildMemory.cmake), over made-up proc/ and sys/ trees: a control group's
# limit, its parent's, version 1 and 2, and no limit at all. Then the jobs it counts each of its compiler runs
# among: those asked for, else one per core the build may use, here one core of the machine.
# usage: cmake -D SOURCE_ROOT=<tree> -D SCRATCH=<empty folder> -P BuildMemoryTest.cmake
#        (with -D JOBS_ONLY=1: prints the jobs counted, for a run held to other cores)
include("${SOURCE_ROOT}/cmake/BuildMemory.cmake")
if(JOBS_ONLY)
  mbw_build_jobs(jobs)
  message(NOTICE "jobs=${jobs}")
  return()
endif()

set(failures "")
# check(NAME EXPECTED_MB [FILE CONTENT]...): the files under the case's own root; the machine has 65536 MB.
function(check name expected)
  set(root "${SCRATCH}/${name}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  set(files ${ARGN})
  while(files)
    list(POP_FRONT files path content)
    file(WRITE "${root}/${path}" "${content}\n")
  endwhile()
  mbw_build_memory_mb(memory TOTAL_MB 65536 ROOT "${root}")
  if(NOT memory EQUAL expected)
    set(failures "${failures}\n  ${name}: ${memory} MB, expected ${expected}" PARENT_SCOPE)
  endif()
endfunction()

set(G 1073741824)
math(EXPR four "4 * ${G}")
math(EXPR two "2 * ${G}")
math(EXPR hundred "100 * ${G}")
check(NoGroups 65536)
check(V2ContainerLimit 4096 proc/self/cgroup "0::/" sys/fs/cgroup/memory.max ${four})
check(V2NoLimit 65536 proc/self/cgroup "0::/" sys/fs/cgroup/memory.max max)
check(V2ParentLimit 2048 proc/self/cgroup "0::/ci/job" sys/fs/cgroup/ci/job/memory.max max
      sys/fs/cgroup/ci/memory.max ${two})
check(V2LimitAboveTheMachine 65536 proc/self/cgroup "0::/" sys/fs/cgroup/memory.max ${hundred})
check(V1GroupOfItsOwn 4096 proc/self/cgroup "4:memory:/ci/job\n0::/"
      sys/fs/cgroup/memory/ci/job/memory.limit_in_bytes ${four})
check(V1JointControllers 2048 proc/self/cgroup "5:cpuacct,memory,cpu:/job"
      sys/fs/cgroup/memory/job/memory.limit_in_bytes ${two})
# A container sees its own group at the top of the mount, under the host's name in /proc.
check(V1ContainerLimit 4096 proc/self/cgroup "4:memory:/docker/0123abcd"
      sys/fs/cgroup/memory/memory.limit_in_bytes ${four})
check(V1NoLimit 65536 proc/self/cgroup "4:memory:/job" sys/fs/cgroup/memory/job/memory.limit_in_bytes
      9223372036854771712)
# jobs(NAME EXPECTED PARALLEL_LEVEL): counted by a run held to one core, CMAKE_BUILD_PARALLEL_LEVEL as given
# (empty: unset).
function(jobs name expected level)
  set(env_args -u CMAKE_BUILD_PARALLEL_LEVEL)
  if(NOT level STREQUAL "")
    set(env_args "CMAKE_BUILD_PARALLEL_LEVEL=${level}")
  endif()
  # The first core this process may use: a test run may itself be held to some.
  execute_process(
    COMMAND sh -c "core=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '  ' | cut -d' ' -f1)
                   exec taskset -c \"$core\" \"$0\" \"$@\"" env ${env_args}
            "${CMAKE_COMMAND}" -D "SOURCE_ROOT=${SOURCE_ROOT}" -D JOBS_ONLY=1 -P "${CMAKE_CURRENT_LIST_FILE}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT out MATCHES "jobs=${expected}\n")
    set(failures "${failures}\n  jobs ${name}: ${out} (${status}), expected ${expected}" PARENT_SCOPE)
  endif()
endfunction()
jobs(OneCoreOfTheMachine 1 "")
jobs(AskedFor 3 3)
jobs(AskedForBadly 1 "many")

if(failures)
  message(FATAL_ERROR "memory a build counts on:${failures}")
endif()

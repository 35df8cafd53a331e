# Which sources cmake/Pch.cmake finds taking nlohmann/json: a made-up tree of sources and headers, asked in an order
# that once left a header of a cycle answered no for good, and with a quoted name that exists both beside the source
# and at the top of the tree (the compiler takes the one beside it).
# usage: cmake -D SOURCE_ROOT=<tree> -D SCRATCH=<empty folder> -P PchJsonScanTest.cmake
file(REMOVE_RECURSE "${SCRATCH}")
set(PROJECT_SOURCE_DIR "${SCRATCH}")
include("${SOURCE_ROOT}/cmake/Pch.cmake")

# name|contents, with \n for line ends.
set(files
  "Direct.cpp|#include <nlohmann/json.hpp>\\n"
  "Reader.h|#pragma once\\n#include <string>\\n#include <nlohmann/json.hpp>\\n"
  "Through.cpp|#include \"Reader.h\"\\n"
  "Forward.cpp|#include <nlohmann/json_fwd.hpp>\\n"
  "Plain.cpp|#include <vector>\\n#include \"Near.h\"\\n"
  "A.h|#pragma once\\n#include \"B.h\"\\n#include <nlohmann/json.hpp>\\n"
  "B.h|#pragma once\\n#include \"A.h\"\\n"
  "CycleFromA.cpp|#include \"A.h\"\\n"
  "CycleFromB.cpp|#include \"B.h\"\\n"
  "Near.h|#pragma once\\n"
  "sub/Near.h|#pragma once\\n#include \"../Reader.h\"\\n"
  "sub/Beside.cpp|#include \"Near.h\"\\n"
  "sub/FromTop.cpp|#include <Near.h>\\n")
foreach(entry IN LISTS files)
  string(REGEX MATCH "^([^|]+)\\|(.*)$" _ "${entry}")
  string(REPLACE "\\n" "\n" text "${CMAKE_MATCH_2}")
  file(WRITE "${SCRATCH}/${CMAKE_MATCH_1}" "${text}")
endforeach()

# In this order: the cycle's far end is read while A.h is still being read.
set(expected
  Direct.cpp=TRUE Through.cpp=TRUE Forward.cpp=FALSE Plain.cpp=FALSE CycleFromA.cpp=TRUE CycleFromB.cpp=TRUE
  sub/Beside.cpp=TRUE sub/FromTop.cpp=FALSE)
set(failures 0)
foreach(pair IN LISTS expected)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 want)
  mbw_takes_json("${SCRATCH}/${source}" takes)
  if(NOT "${takes}" STREQUAL "${want}")
    message(SEND_ERROR "${source}: expected ${want}, got '${takes}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
list(LENGTH expected count)
message(STATUS "${count} cases passed")

# The GCC check's copy of nlohmann/json.hpp (cmake/SyntaxOnlyJson.cmake): the literal operators and their `using`
# lines gone and nothing else; written once, so a configure again checks no unit again; a header of another shape
# taken as it is; and the copy of the system's header still a JSON library to this build's compiler, without the
# literals.
# usage: cmake -D SOURCE_ROOT=<tree> -D CXX=<compiler> -D SCRATCH=<empty folder> -P SyntaxOnlyJsonTest.cmake
include("${SOURCE_ROOT}/cmake/SyntaxOnlyJson.cmake")
set(failures "")
file(REMOVE_RECURSE "${SCRATCH}")

set(shaped "#pragma once
namespace nlohmann {
struct json {};
inline namespace literals
{
inline namespace json_literals
{
inline json operator \"\" _json(const char*, unsigned long) { return {}; }
}  // namespace json_literals
}  // namespace literals
}
#if JSON_USE_GLOBAL_UDLS
    using nlohmann::literals::json_literals::operator \"\" _json;
#endif
inline int kept = 1;
")
file(WRITE "${SCRATCH}/shaped/nlohmann/json.hpp" "${shaped}")
mbw_json_without_literals("${SCRATCH}/shaped/nlohmann/json.hpp" "${SCRATCH}/copy" folder)
if(NOT folder STREQUAL "${SCRATCH}/copy")
  string(APPEND failures "\n  a header of the known shape got no copy")
else()
  file(READ "${SCRATCH}/copy/nlohmann/json.hpp" copy)
  set(expected "#pragma once
namespace nlohmann {
struct json {};

}

inline int kept = 1;
")
  if(NOT copy STREQUAL expected)
    string(APPEND failures "\n  the copy is not the header without its literals:\n${copy}")
  endif()
  file(TIMESTAMP "${SCRATCH}/copy/nlohmann/json.hpp" first "%s%f")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
  mbw_json_without_literals("${SCRATCH}/shaped/nlohmann/json.hpp" "${SCRATCH}/copy" folder)
  file(TIMESTAMP "${SCRATCH}/copy/nlohmann/json.hpp" second "%s%f")
  if(NOT first STREQUAL second)
    string(APPEND failures "\n  the copy was written again though nothing changed")
  endif()
endif()

file(WRITE "${SCRATCH}/other/nlohmann/json.hpp" "#pragma once\nnamespace nlohmann { struct json {}; }\n")
mbw_json_without_literals("${SCRATCH}/other/nlohmann/json.hpp" "${SCRATCH}/other-copy" folder)
if(folder OR EXISTS "${SCRATCH}/other-copy/nlohmann/json.hpp")
  string(APPEND failures "\n  a header of another shape was copied")
endif()

find_path(system_json nlohmann/json.hpp PATHS /usr/include /usr/local/include)
if(system_json)
  mbw_json_without_literals("${system_json}/nlohmann/json.hpp" "${SCRATCH}/system" folder)
  if(NOT folder)
    string(APPEND failures "\n  the system's nlohmann/json.hpp got no copy")
  else()
    file(WRITE "${SCRATCH}/uses.cpp" "#include <nlohmann/json.hpp>\n"
         "int main() { return nlohmann::ordered_json::parse(\"{\\\"a\\\": [1]}\")[\"a\"].size() == 1 ? 0 : 1; }\n")
    file(WRITE "${SCRATCH}/literal.cpp" "#include <nlohmann/json.hpp>\nauto j = \"{}\"_json;\n")
    execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only -isystem "${folder}" "${SCRATCH}/uses.cpp"
                    RESULT_VARIABLE uses ERROR_VARIABLE uses_errors)
    execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only -isystem "${folder}" "${SCRATCH}/literal.cpp"
                    RESULT_VARIABLE literal ERROR_QUIET)
    if(NOT uses EQUAL 0)
      string(APPEND failures "\n  the copy is no JSON library to ${CXX}:\n${uses_errors}")
    endif()
    if(literal EQUAL 0)
      string(APPEND failures "\n  the copy still has the literal operators")
    endif()
  endif()
endif()

if(failures)
  message(FATAL_ERROR "the GCC check's JSON header:${failures}")
endif()

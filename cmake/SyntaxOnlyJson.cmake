# The GCC check's copy of nlohmann/json.hpp, without its two string literal operators (`_json`, `_json_pointer`).
# Their inline bodies ask for the whole parser of the library's default JSON type, which GCC instantiates at the end
# of every unit that sees the header, precompiled or not: about a second of each such unit's check, for code of a
# system header whose diagnostics are hidden anyway. No code of ours uses the literals; one that did would fail the
# GCC check alone, here. The header's other files come from the system as before.

# Writes the copy of `header` under `folder`/nlohmann and sets `out` to `folder`, or to nothing when the header has
# another shape than the one this knows (it is then taken as it is).
function(mbw_json_without_literals header folder out)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${header}")
    return()
  endif()
  file(READ "${header}" text)
  set(begin_mark "inline namespace literals\n{")
  set(end_mark "}  // namespace literals")
  string(FIND "${text}" "${begin_mark}" begin)
  string(FIND "${text}" "${end_mark}" end)
  string(FIND "${text}" "#if JSON_USE_GLOBAL_UDLS\n" using)
  if(begin LESS 0 OR end LESS begin OR using LESS end)
    message(STATUS "GCC check: ${header} has another shape here; its literal operators stay")
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${begin} head)
  string(LENGTH "${end_mark}" end_length)
  math(EXPR tail_begin "${end} + ${end_length}")
  string(SUBSTRING "${text}" ${tail_begin} -1 tail)
  # The `using` lines that bring the literals into the global namespace go with them.
  string(REGEX REPLACE "#if JSON_USE_GLOBAL_UDLS\n[^#]*#endif" "" tail "${tail}")
  # Written only when it changes: a new time stamp would have every unit checked again.
  file(MAKE_DIRECTORY "${folder}/nlohmann")
  file(WRITE "${folder}/json.hpp.new" "${head}${tail}")
  file(COPY_FILE "${folder}/json.hpp.new" "${folder}/nlohmann/json.hpp" ONLY_IF_DIFFERENT)
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

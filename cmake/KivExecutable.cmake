# The Suite finds the kiv tool by an absolute path compiled into it. The path is
# also written unescaped into a JSON file, so it must hold no double quote and
# no control character.

# `path` (a path of the build machine) as the target sees it. A Windows program
# cross-built on Linux runs under Wine, whose drive Z: is the Linux root; a
# Linux path would work there too, but on no real Windows machine.
function(hook_chain_target_path out_var path)
  if(WIN32 AND CMAKE_HOST_UNIX)
    string(REPLACE "/" "\\" native "Z:${path}")
  elseif(WIN32)
    file(TO_NATIVE_PATH "${path}" native)
  else()
    set(native "${path}")
  endif()
  set(${out_var} "${native}" PARENT_SCOPE)
endfunction()

function(hook_chain_check_tool_path path)
  if(WIN32)
    # A drive letter, or a UNC path (\\server\share\...).
    if(NOT path MATCHES "^([A-Za-z]:[/\\]|[/\\][/\\][^/\\])")
      message(FATAL_ERROR "KIV_EXECUTABLE must be an absolute Windows path (C:\\... or \\\\server\\...), got '${path}'")
    endif()
  elseif(path MATCHES "^~")
    # CMake takes "~/kiv" for an absolute path; the Suite would start a file
    # named "~" in its working directory.
    message(FATAL_ERROR "KIV_EXECUTABLE must be an absolute path, got '${path}': the shell "
                        "does not expand ~ after -DKIV_EXECUTABLE=, so write "
                        "-DKIV_EXECUTABLE=$HOME/kiv (with your own path after $HOME) or the "
                        "whole path")
  elseif(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "KIV_EXECUTABLE must be an absolute path, got '${path}'")
  endif()
  string(FIND "${path}" "\"" quote)
  if(NOT quote EQUAL -1)
    message(FATAL_ERROR "KIV_EXECUTABLE must not contain a double quote, got '${path}'")
  endif()
  foreach(code RANGE 1 31)
    string(ASCII ${code} control)
    string(FIND "${path}" "${control}" found)
    if(NOT found EQUAL -1)
      message(FATAL_ERROR "KIV_EXECUTABLE must not contain control character ${code}")
    endif()
  endforeach()
  string(ASCII 127 delete)
  string(FIND "${path}" "${delete}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "KIV_EXECUTABLE must not contain control character 127")
  endif()
endfunction()

# The user's tool may be built after the Suite: a path where nothing is yet
# is taken, with a note. (A Windows path cannot be looked at from a Linux host.)
function(hook_chain_note_missing_tool path)
  if(NOT (WIN32 AND CMAKE_HOST_UNIX) AND NOT EXISTS "${path}")
    message(NOTICE "Note: KIV_EXECUTABLE is '${path}', where there is no file yet; the Suite "
                   "starts whatever is there when it runs, and says so if nothing is")
  endif()
endfunction()

# Writes a source file that defines driver::kiv_executable() as `path`, and
# stores its name in `out_var`. Each executable that runs the tool compiles one.
function(hook_chain_tool_path_source out_var name path)
  hook_chain_check_tool_path("${path}")
  set(HOOK_CHAIN_TOOL_PATH "${path}")
  set(source "${PROJECT_BINARY_DIR}/generated/tool_path_${name}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/driver/tool_path.cpp.in" "${source}" @ONLY)
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()

# A tool path of the target's form for tests that only write it into settings
# and never start it.
if(WIN32)
  set(HOOK_CHAIN_UNUSED_TOOL_PATH "C:\\opt\\kiv\\bin\\kiv.exe")
else()
  set(HOOK_CHAIN_UNUSED_TOOL_PATH "/opt/kiv/bin/kiv")
endif()

# The path of an executable this build makes, as the target sees it.
function(hook_chain_built_program out_var name)
  hook_chain_target_path(path "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# Defines `name` for `target` as a string literal holding the target's path of
# the executable `program` that this build makes.
function(hook_chain_program_define target name program)
  hook_chain_built_program(path ${program})
  string(REPLACE "\\" "\\\\" escaped "${path}")
  target_compile_definitions(${target} PRIVATE ${name}="${escaped}")
endfunction()

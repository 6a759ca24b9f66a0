# Fails when a file of the front ends (APP_DIR) includes a header of the engine (ENGINE_DIR) that
# is not one of its public headers (PUBLIC, separated by ":"; ad_pipeline/CMakeLists.txt lists
# them). Run as cmake -DAPP_DIR=... -DENGINE_DIR=... -DPUBLIC=... -P front_end_includes.cmake.
cmake_minimum_required(VERSION 3.25)
string(REPLACE ":" ";" public "${PUBLIC}")
file(GLOB_RECURSE sources "${APP_DIR}/*.h" "${APP_DIR}/*.cpp")
set(found "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(include IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${include}")
        if(EXISTS "${ENGINE_DIR}/${header}" AND NOT header IN_LIST public)
            file(RELATIVE_PATH name "${APP_DIR}" "${source}")
            string(APPEND found "\n  ${name}: ${header}")
        endif()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR
        "The front ends include engine headers that are not public:${found}\n"
        "Reach what they need through the public headers (ad_pipeline/CMakeLists.txt).")
endif()

# Header-only libraries from the system's packages: CLI11 (libcli11-dev) for
# command lines and nlohmann-json (nlohmann-json3-dev) for JSON. A cross build
# must not search the host's /usr/include as a whole, so each header folder is
# linked into a folder of its own and only that folder is put on the path.
function(kumv_header_library target header folder)
  find_path(${target}_DIR ${header} PATHS /usr/include /usr/local/include
            NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_DIR)
    message(FATAL_ERROR "${header} not found: install ${ARGN}")
  endif()
  set(root ${CMAKE_BINARY_DIR}/third_party/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${${target}_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()

kumv_header_library(kumv_cli11 CLI/CLI.hpp CLI libcli11-dev)
kumv_header_library(kumv_json nlohmann/json.hpp nlohmann nlohmann-json3-dev)

# What the Windows build takes from the build machine's Debian packages.

# Every program and the engine library in one folder: Windows finds a DLL
# beside the program that loads it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# nlohmann-json is headers only; only its own folder is put on the include
# path, never the build machine's /usr/include, whose C headers would shadow
# the cross compiler's.
find_path(vox_nlohmann_dir nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(vox_json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${vox_json_include})
file(CREATE_LINK ${vox_nlohmann_dir}/nlohmann ${vox_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vox_json_include})

# GoogleTest from Debian's source package, built with this toolchain into
# the build tree.
if(VOX_TESTS)
  set(vox_googletest_source /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${vox_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

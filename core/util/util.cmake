# The system calls the core makes itself (platform/text_case.h and the
# other plain-function seams) are built into the core, from the folder of
# the system it runs on.
file(GLOB vox_system_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/platform/${VOX_OS}/system/*.cpp")
target_sources(voxcore PRIVATE ${vox_system_sources})
if(VOX_OS STREQUAL linux)
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
  target_link_libraries(voxcore PRIVATE PkgConfig::ICU)
endif()
if(VOX_OS STREQUAL windows)
  # CommandLineToArgvW
  target_link_libraries(voxcore PUBLIC shell32)
endif()

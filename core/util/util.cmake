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
if(VOX_OS STREQUAL windows)
  # The full case mappings that Windows lacks, from Debian's unicode-data.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(vox_unicode_data /usr/share/unicode CACHE PATH "The Unicode data files (Debian package unicode-data)")
  set(vox_casing_script ${PROJECT_SOURCE_DIR}/platform/windows/system/unicode_casing_tables.py)
  set(vox_casing_tables ${CMAKE_CURRENT_BINARY_DIR}/unicode_casing_tables.cpp)
  add_custom_command(
    OUTPUT ${vox_casing_tables}
    COMMAND Python3::Interpreter ${vox_casing_script} ${vox_unicode_data} ${vox_casing_tables}
    DEPENDS ${vox_casing_script} ${vox_unicode_data}/SpecialCasing.txt ${vox_unicode_data}/DerivedCoreProperties.txt
    COMMENT "Writing the Unicode case-mapping tables")
  target_sources(voxcore PRIVATE ${vox_casing_tables})
endif()

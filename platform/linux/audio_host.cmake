pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(voxplatform_linux PUBLIC PkgConfig::PULSE)

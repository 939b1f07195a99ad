pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(voxcore PUBLIC PkgConfig::ICU)

pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
target_link_libraries(voxplatform_linux PUBLIC PkgConfig::DESKTOP)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xtst)
target_link_libraries(voxplatform_linux PUBLIC PkgConfig::X11)

# The desktop host: windows, the tray, the dark title bar and the shell's
# command-line splitting. The web view library is loaded at run time.
target_link_libraries(voxplatform_windows PUBLIC user32 gdi32 shell32 dwmapi)

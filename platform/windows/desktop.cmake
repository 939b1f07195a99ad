# The desktop host's own system libraries: drawing (icons, the background)
# and the dark title bar. The web view library is loaded at run time.
target_link_libraries(voxplatform_windows PUBLIC gdi32 dwmapi)

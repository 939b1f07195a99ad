# The system libraries of the Windows backends: COM and the shell's known
# folders, the audio stack's GUIDs, sounds, the registry, windows and input.
target_link_libraries(voxplatform_windows PUBLIC ole32 uuid ksguid winmm shell32 advapi32 user32)

# The system libraries of the service backends: WASAPI's property keys and
# format GUIDs, the sounds, COM.
target_link_libraries(voxplatform_windows PUBLIC ole32 uuid ksuser winmm)

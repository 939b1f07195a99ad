# The engine library is linked dynamically: the executable loads it at start,
# or, on Windows, at its first call when the executable has the property
# VOX_DELAYED_ENGINE set.
if(WIN32)
  target_link_libraries(voxcore PUBLIC
                        $<IF:$<BOOL:$<TARGET_PROPERTY:VOX_DELAYED_ENGINE>>,transcribe_delayed,transcribe>)
else()
  target_link_libraries(voxcore PUBLIC transcribe)
endif()

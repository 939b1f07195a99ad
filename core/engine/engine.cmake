# The engine library is linked dynamically: the executable loads it at start.
target_link_libraries(voxcore PUBLIC transcribe)

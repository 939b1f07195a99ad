# Environment variables, temporary folders, the model folder and speech clips
# for the tests on every system, and for the benchmarks.
add_library(voxtestsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/test_environment.cpp
            ${CMAKE_CURRENT_LIST_DIR}/speech_clip.cpp)
target_link_libraries(voxtestsupport PUBLIC voxcore voxplatform)

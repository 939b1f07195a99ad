# The resampler and the sample mixing must give the same bits with every
# compiler: no fused multiply-add contraction and no fast-math reordering.
set(vox_audio_exact_sources
    ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sample_mixing.cpp)
if(MSVC)
  set_source_files_properties(${vox_audio_exact_sources} PROPERTIES COMPILE_OPTIONS "/fp:precise")
else()
  set_source_files_properties(${vox_audio_exact_sources} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off;-fno-fast-math")
endif()

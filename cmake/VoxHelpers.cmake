# A library from every source file under a folder; an empty folder gives an
# interface library so that the tree builds while an area is still empty.
# A sub-folder system/ is left out: the core builds those files itself.
function(vox_glob_library name dir kind)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER srcs EXCLUDE REGEX "^${dir}/system/")
  if(srcs)
    add_library(${name} ${kind} ${srcs})
    set(${name}_SCOPE PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    set(${name}_SCOPE INTERFACE PARENT_SCOPE)
  endif()
endfunction()

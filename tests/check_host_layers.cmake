# Fails when a host (the tool, the embedding library, a loader) includes the
# filter's decoder or encoder (load/, save/): hosts reach the filter through
# its entry points and the library only.
file(GLOB_RECURSE sources ${ROOT}/host/*.cpp ${ROOT}/host/*.h ${ROOT}/loaders/*.c ${ROOT}/loaders/*.cpp
     ${ROOT}/loaders/*.h)
set(offending "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](load|save)/")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    list(APPEND offending "${shown}: ${line}")
  endforeach()
endforeach()
if(offending)
  list(JOIN offending "\n  " text)
  message(FATAL_ERROR "hosts include the filter's load/ or save/:\n  ${text}")
endif()

# Fails unless the library's dynamic symbol table defines exactly the names
# of the symbols file (name@@version), so that any change of the ABI is a
# change of that file, made on purpose.
execute_process(COMMAND nm -D --defined-only --with-symbol-versions ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
file(STRINGS ${SYMBOLS} listed REGEX "^[^#]")
list(SORT listed)
if(NOT found STREQUAL listed)
  message(FATAL_ERROR "exports differ from ${SYMBOLS}:\n  found:  ${found}\n  listed: ${listed}")
endif()

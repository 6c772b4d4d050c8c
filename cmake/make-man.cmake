# Writes the pcx(1) man page from the tool's own --help texts, so the two
# never drift. usage: cmake -DPCX=path/to/pcx -DOUT=pcx.1 -DVERSION=1.0 -P make-man.cmake
function(help_of out)
  execute_process(COMMAND ${PCX} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pcx ${ARGN} --help failed")
  endif()
  # roff: backslashes doubled, a leading dot or quote escaped.
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
set(page ".TH PCX 1 \"\" \"pcx ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\npcx \\- read and write PCX images and DCX multi-page files\n")
string(APPEND page ".SH SYNOPSIS\n.nf\n${main}.fi\n")
foreach(command info decode encode split pages repair)
  help_of(text ${command})
  string(TOUPPER ${command} title)
  string(APPEND page ".SH ${title}\n.nf\n${text}.fi\n")
endforeach()
string(APPEND page ".SH EXIT STATUS\n0 success, 1 failure, 2 a command line that cannot be carried out, 128+N after signal N.\n")
file(WRITE ${OUT} "${page}")

# Writes the pcx(1) man page from the tool's own --help texts, so the two
# never drift: the synopsis is every command's usage lines, the command list
# that of 'pcx --help', and each command's section its help's sentences.
# usage: cmake -DPCX=path/to/pcx -DOUT=pcx.1 -DVERSION=1.0 -P make-man.cmake
# The date is that of SOURCE_DATE_EPOCH where a package build sets it.

# roff: backslashes and minus signs escaped, a leading dot or quote made text.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(ASCII 1 semicolon)
# The help text of pcx ARGN --help as a list of lines (';' kept as byte 1).
function(help_lines out columns)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env COLUMNS=${columns} ${PCX} ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pcx ${ARGN} --help failed")
  endif()
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restore out text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Usage lines (72 columns, so that the page's indentation keeps them within
# 80) and sentences of one command.
function(command_parts command usage_out prose_out)
  help_lines(lines 72 ${command})
  set(usage "")
  set(prose "")
  set(in_usage OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^usage: (.*)")
      set(in_usage ON)
      string(APPEND usage "${CMAKE_MATCH_1}\n")
    elseif(in_usage AND line MATCHES "^ ")
      string(REGEX REPLACE "^       " "" line "${line}")
      string(APPEND usage "${line}\n")
    elseif(line STREQUAL "")
      set(in_usage OFF)
      string(APPEND prose ".PP\n")
    else()
      set(in_usage OFF)
      string(APPEND prose "${line}\n")
    endif()
  endforeach()
  restore(usage "${usage}")
  restore(prose "${prose}")
  roff(usage "${usage}")
  roff(prose "${prose}")
  set(${usage_out} "${usage}" PARENT_SCOPE)
  set(${prose_out} "${prose}" PARENT_SCOPE)
endfunction()

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(commands info decode encode split pages repair)
set(synopsis "")
set(sections "")
foreach(command IN LISTS commands)
  command_parts(${command} usage prose)
  string(APPEND synopsis "${usage}")
  string(APPEND sections ".SS ${command}\n.nf\n${usage}.fi\n${prose}")
endforeach()

# 'pcx --help': the commands, one line each, and the exit status line.
help_lines(main 80)
set(list "")
set(exit_status "")
foreach(line IN LISTS main)
  restore(line "${line}")
  if(line MATCHES "^  ([^ ].*[^ ])   +(.*)$")
    roff(name "${CMAKE_MATCH_1}")
    roff(what "${CMAKE_MATCH_2}")
    string(APPEND list ".TP\n.B ${name}\n${what}\n")
  elseif(line MATCHES "^Exit status: (.*)$")
    roff(exit_status "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(list STREQUAL "" OR exit_status STREQUAL "")
  message(FATAL_ERROR "pcx --help has no command list or no exit status line")
endif()

file(WRITE ${OUT} ".TH PCX 1 \"${date}\" \"pcx ${VERSION}\" \"User Commands\"
.SH NAME
pcx \\- read and write PCX images and DCX multi\\-page files
.SH SYNOPSIS
.nf
${synopsis}pcx help [COMMAND]
pcx version [\\-\\-filter PATH]
.fi
.SH DESCRIPTION
.B pcx
converts between PCX images or DCX multi\\-page files and PNG or netpbm
images, describes PCX and DCX files and what is damaged in them, and
splits, joins, reorders and repairs DCX files page by page as stored. It
does all of this through the PCX filter library, which it loads at run
time as an imaging toolkit loads it.
.PP
Every output is written under a temporary name beside its final one and
renamed only when complete; an output that is one of the inputs is
refused before anything is read.
.SH COMMANDS
${list}.PP
Each command in detail, as its
.B \\-\\-help
prints it:
${sections}.SH OPTIONS
Options and operands may come in any order;
.B \\-\\-name value
and
.B \\-\\-name=value
are the same, and
.B \\-\\-
ends the options.
.B \\-
names standard input or output wherever a file is named.
.TP
.BR \\-h \", \" \\-\\-help
Print the usage of pcx, or with a command the options of that command.
.TP
.BR \\-V \", \" \\-\\-version
Print the version of pcx and of the filter and kernel libraries it loaded.
.TP
.BI \\-\\-filter \" PATH\"
Load the filter library from PATH.
.TP
.BI \\-j \" N\"
Use N threads (default: every core the process may use).
.SH EXIT STATUS
${exit_status}
.TP
.B 0
Success.
.TP
.B 1
Failure: an input that cannot be read or is damaged, an output that cannot
be written; the reason is on standard error.
.TP
.B 2
A command line that cannot be carried out as given (nothing is written).
.TP
.B 128+N
Stopped by signal N; every temporary output was removed.
.SH ENVIRONMENT
.TP
.B PCX_FILTER
The filter library to load when
.B \\-\\-filter
is not given.
.TP
.B COLUMNS
Help texts are wrapped to this width where it is less than 80.
.SH FILES
.TP
.I libpcxfilter.so.1
The filter library: beside the pcx program, or in the library folder it
was installed with (such as /usr/lib/x86_64\\-linux\\-gnu beside /usr/bin).
.TP
.I /usr/share/bash\\-completion/completions/pcx
Completion of commands, options, option values and file names for bash.
.SH EXAMPLES
.nf
pcx info book.dcx
pcx decode \\-\\-page 2 book.dcx page2.png
pcx decode \\-\\-all book.dcx page\\-%02d.png
pcx encode scan1.png scan2.png book.dcx
pcx encode \\-\\-append scan3.png book.dcx
pcx pages book.dcx \\-\\-delete 2 book.dcx
pngtopnm photo.png | pcx encode \\- photo.pcx
.fi
.SH SEE ALSO
.BR netpbm (1),
.BR ImageMagick (1),
.BR gm (1)
")

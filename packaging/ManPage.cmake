# Script mode: the man page of tandrel or of one of its subcommands, made from its --help by
# help2man, then compressed as Debian wants it (at most, without a time stamp).
# Expects HELP2MAN, GZIP, PROGRAM, SUBCOMMAND (empty for tandrel itself), SUMMARY, VERSION, SEE_ALSO
# (the pages to point to, separated by commas) and OUTPUT (the .gz file).
cmake_policy(VERSION 3.25)
set(page ${OUTPUT})
string(REGEX REPLACE "\\.gz$" "" page "${page}")
set(include ${page}.include)
string(REPLACE "," ";" see_also "${SEE_ALSO}")
list(TRANSFORM see_also PREPEND ".BR ")
list(TRANSFORM see_also APPEND " (1)")
list(JOIN see_also ",\n" see_also)
file(WRITE ${include} "[SEE ALSO]\n${see_also}\n")
if(SUBCOMMAND)
  set(help_option "${SUBCOMMAND} --help")
else()
  set(help_option "--help")
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION} --name=${SUMMARY}
    --help-option=${help_option} --include=${include} --output=${page} ${PROGRAM}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed for '${PROGRAM} ${help_option}': ${errors}")
endif()
file(READ ${page} text)
# The usage line names the program by the path it ran from; the page names it as installed.
get_filename_component(directory ${PROGRAM} DIRECTORY)
string(REPLACE "${directory}/" "" text "${text}")
if(SUBCOMMAND)
  string(TOUPPER "tandrel-${SUBCOMMAND}" title)
  string(REGEX REPLACE "\n\\.TH TANDREL " "\n.TH ${title} " text "${text}")
  string(REGEX REPLACE "\n\\.SH NAME\ntandrel " "\n.SH NAME\ntandrel-${SUBCOMMAND} " text "${text}")
endif()
file(WRITE ${page} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${page}")
endif()
file(REMOVE ${include})

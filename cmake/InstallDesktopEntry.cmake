# Run at install time (install(CODE) in src/app): installs the desktop entry with Exec and TryExec
# naming the installed application by its full path, so that a launcher starts it whether or not
# the prefix's bin folder is on the desktop session's PATH.
#
# In: TOLLIN_DESKTOP_ENTRY (the entry's template), TOLLIN_DESKTOP_WORK (a folder of the build
# tree), TOLLIN_DESKTOP_BINDIR and TOLLIN_DESKTOP_DATADIR (relative to the prefix, or absolute),
# TOLLIN_DESKTOP_PROGRAM (the application's file name). CMAKE_INSTALL_PREFIX is the prefix of this
# install (`cmake --install --prefix` sets it); file(INSTALL) adds DESTDIR itself.

function(tollin_install_folder out folder)
    if(IS_ABSOLUTE "${folder}")
        set(${out} "${folder}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
    endif()
endfunction()

tollin_install_folder(bindir "${TOLLIN_DESKTOP_BINDIR}")
tollin_install_folder(datadir "${TOLLIN_DESKTOP_DATADIR}")
# A relative prefix is taken from the working folder, as file(INSTALL) takes it.
set(program "${bindir}/${TOLLIN_DESKTOP_PROGRAM}")
cmake_path(ABSOLUTE_PATH program NORMALIZE)

# A string value of the entry escapes a backslash as `\\`. Exec then takes the program as one
# argument in double quotes, inside which `"`, `` ` ``, `$` and `\` carry a backslash, and a
# literal `%` is `%%` (alone it starts a field code).
string(REPLACE "\\" "\\\\" TOLLIN_TRY_EXEC "${program}")
set(argument "${program}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
set(TOLLIN_EXEC "\"${argument}\"")

# Each destination has its own copy in the build tree, gone once installed: installs into two
# prefixes at once never hand each other their entry.
string(MD5 destination "$ENV{DESTDIR}${datadir}")
get_filename_component(name "${TOLLIN_DESKTOP_ENTRY}" NAME_WLE)
set(made "${TOLLIN_DESKTOP_WORK}/${destination}/${name}")
configure_file("${TOLLIN_DESKTOP_ENTRY}" "${made}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${made}")
file(REMOVE_RECURSE "${TOLLIN_DESKTOP_WORK}/${destination}")

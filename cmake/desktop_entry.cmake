# Installs the desktop entry with the installed program's absolute path in
# Exec. The prefix is only known when `cmake --install --prefix ...` runs, and a
# bare program name would start nothing when the prefix's bin folder is not on
# the desktop session's PATH (as ~/.local/bin often is not), so this runs at
# install time, included by the code that cmake/install.cmake installs.
#
# In: TAVIK_DESKTOP_SOURCE (the entry as packaged), TAVIK_DESKTOP_STAGING (a
# folder of the build tree), TAVIK_DESKTOP_BINDIR and TAVIK_DESKTOP_DATADIR
# (relative to the prefix, or absolute), TAVIK_DESKTOP_PROGRAM (the program's
# file name); CMAKE_INSTALL_PREFIX as the install step was given it.

# The prefix's folder, as install(... DESTINATION <dir>) resolves it.
function(tavik_installed_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(result "${dir}")
  else()
    set(result "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  cmake_path(ABSOLUTE_PATH result NORMALIZE)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The program as one Exec argument. A path with a reserved character is quoted,
# and inside the quotes ", `, $ and \ take a backslash; then, as in any string
# value of an entry, each backslash is doubled.
function(tavik_desktop_exec_argument bindir program out)
  set(path "${bindir}/${program}")
  # A path with a control character cannot be written in an entry at all, and
  # one with % cannot be written so that every desktop reads it back: the
  # entry's rules double it, and GLib then looks for a program named with %%.
  # Those entries name the program alone, found on PATH as before.
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  string(REGEX MATCH "[${first_control}-${last_control}${delete}%]" unwritable "${path}")
  if(NOT unwritable STREQUAL "")
    message(WARNING "The desktop entry names ${program} without its folder, since '${bindir}' cannot be "
      "written into it; the desktop starts the program only when that folder is on PATH.")
    set(${out} "${program}" PARENT_SCOPE)
    return()
  endif()
  if(NOT path MATCHES "^[A-Za-z0-9/._+,=@:-]+$")
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(REPLACE "`" "\\`" path "${path}")
    string(REPLACE "$" "\\$" path "${path}")
    set(path "\"${path}\"")
    string(REPLACE "\\" "\\\\" path "${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

tavik_installed_dir("${TAVIK_DESKTOP_BINDIR}" tavik_bindir)
tavik_installed_dir("${TAVIK_DESKTOP_DATADIR}" tavik_datadir)
tavik_desktop_exec_argument("${tavik_bindir}" "${TAVIK_DESKTOP_PROGRAM}" tavik_exec)

file(READ "${TAVIK_DESKTOP_SOURCE}" tavik_entry)
string(REGEX MATCH "\nExec=[^\n]*" tavik_exec_line "${tavik_entry}")
if(tavik_exec_line STREQUAL "")
  message(FATAL_ERROR "${TAVIK_DESKTOP_SOURCE} has no Exec line to point at the installed program.")
endif()
# A plain replace: the path must not be read as a pattern's back-references.
string(REPLACE "${tavik_exec_line}" "\nExec=${tavik_exec}" tavik_installed_entry "${tavik_entry}")
cmake_path(GET TAVIK_DESKTOP_SOURCE FILENAME tavik_entry_name)
file(WRITE "${TAVIK_DESKTOP_STAGING}/${tavik_entry_name}" "${tavik_installed_entry}")
# file(INSTALL) puts it under DESTDIR when that is set, and in the install
# manifest, as install(FILES) would.
file(INSTALL DESTINATION "${tavik_datadir}/applications" TYPE FILE FILES "${TAVIK_DESKTOP_STAGING}/${tavik_entry_name}")

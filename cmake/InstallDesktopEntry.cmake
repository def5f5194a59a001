# Run at install time: writes morvelle.desktop for the prefix being installed to.
# In: MORVELLE_DESKTOP_TEMPLATE, MORVELLE_BINDIR, MORVELLE_APPLICATIONS_DIR and the install's own
# CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${MORVELLE_BINDIR}")
  set(program "${MORVELLE_BINDIR}/morvelle")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${MORVELLE_BINDIR}/morvelle")
endif()

# Exec quoting: a path with anything but plain characters goes in double quotes, with `"`, `` ` ``,
# `$` and `\` escaped by a backslash; `%` starts a field code, so it is doubled. The key's value is
# itself a string in which a backslash is written twice.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(NOT exec MATCHES "^[A-Za-z0-9_./+,:=@%-]+$")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" MORVELLE_DESKTOP_EXEC "${exec}")

# Written straight to its place: a shared staging file would mix up two installs that run at once.
set(entry "${CMAKE_INSTALL_PREFIX}/${MORVELLE_APPLICATIONS_DIR}/morvelle.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${MORVELLE_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

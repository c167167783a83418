# SPDX-License-Identifier: MIT
# The C interface's own version, apart from the project's: its soname (the
# major number) moves only when a call or struct changes incompatibly, and
# names the runtime package (libvantrel1).
set(VANTREL_C_VERSION 1.0.0)
string(REGEX MATCH "^[0-9]+" VANTREL_C_SOVERSION ${VANTREL_C_VERSION})

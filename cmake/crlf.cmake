# SPDX-License-Identifier: MIT
# cmake -P crlf.cmake IN OUT: a copy of a text file with Windows line ends.
set(in ${CMAKE_ARGV3})
set(out ${CMAKE_ARGV4})
file(READ ${in} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${out} "${text}")

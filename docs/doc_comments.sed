#!/bin/sed -f
# Doxygen's input filter: a line comment of its own is documentation of what follows it, and one
# after code documents that code. Characters Doxygen would read as its commands are escaped.
/^\s*\/\//{
  s/\\/\\\\/g
  s/@/\\@/g
  s/</\\</g
  s/>/\\>/g
  s/#/\\#/g
  s/%/\\%/g
  s/&/\\&/g
  s|^\(\s*\)//|\1///|
}

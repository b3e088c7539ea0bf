# Writes the Debian changelog (deb-changelog(5)) from CHANGELOG.md, which is kept in the Keep a
# Changelog form: one entry for each released section ("## [1.8.0.0] - 2026-12-16"), newest
# first, each bullet one "*" item. The Unreleased section is in no package.
#
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog.Debian -DPACKAGE=tesk-sysmsg
#         -DVERSION=1.8.0.0 -DRELEASE=1 "-DMAINTAINER=Name <address>" -P DebianChangelog.cmake
#
# The package's version must have a section of its own: a release is written down before it
# is packaged.

file(READ "${CHANGELOG}" text)
# A list of lines; a semicolon in the text would split one, so it is carried as a stand-in.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(monthOffsets 0 3 2 5 0 3 5 1 4 6 2 4)

# "Wed, 16 Dec 2026 00:00:00 +0000" for 2026-12-16 (the weekday by Sakamoto's method).
function(rfc2822_date year month day out)
  math(EXPR m "${month}")
  math(EXPR d "${day}")
  math(EXPR mi "${m} - 1")
  list(GET monthOffsets ${mi} offset)
  set(y ${year})
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR w "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  list(GET weekdays ${w} weekday)
  list(GET months ${mi} monthName)
  set(${out} "${weekday}, ${d} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Appends one "  * item" to `entry`, its words wrapped to 80 columns.
macro(flush_item)
  if(NOT item STREQUAL "")
    string(REPLACE "`" "" item "${item}")
    string(REGEX REPLACE " +" ";" words "${item}")
    set(row "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${row} ${word}" width)
      if(width GREATER 80 AND NOT row STREQUAL "   " AND NOT row STREQUAL "  *")
        string(APPEND entry "${row}\n")
        set(row "   ")
      endif()
      string(APPEND row " ${word}")
    endforeach()
    string(APPEND entry "${row}\n")
    set(item "")
  endif()
endmacro()

macro(flush_release)
  flush_item()
  if(DEFINED releaseVersion)
    string(APPEND debian "${PACKAGE} (${releaseVersion}-${RELEASE}) unstable; urgency=medium\n\n"
           "${entry}\n -- ${MAINTAINER}  ${releaseDate}\n\n")
    if(releaseVersion STREQUAL VERSION)
      set(packaged TRUE)
    endif()
  endif()
  unset(releaseVersion)
  set(entry "")
endmacro()

set(debian "")
set(entry "")
set(item "")
set(packaged FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## \\[([^]]+)\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(nextVersion "${CMAKE_MATCH_1}")
    rfc2822_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} nextDate)
    flush_release()
    set(releaseVersion "${nextVersion}")
    set(releaseDate "${nextDate}")
  elseif(line MATCHES "^## ")
    flush_release()
  elseif(NOT DEFINED releaseVersion)
  elseif(line MATCHES "^- (.*)$")
    set(next "${CMAKE_MATCH_1}")  # flush_item's own matching overwrites CMAKE_MATCH_1
    flush_item()
    set(item "${next}")
  elseif(line MATCHES "^  +(.*)$" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  else()
    flush_item()
  endif()
endforeach()
flush_release()

if(NOT packaged)
  message(FATAL_ERROR "${CHANGELOG} has no section \"## [${VERSION}] - YYYY-MM-DD\" for the version packaged")
endif()
string(REPLACE "<semicolon>" ";" debian "${debian}")
string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
file(WRITE "${OUTPUT}" "${debian}")

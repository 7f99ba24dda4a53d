# SOURCE_DATE_EPOCH, the time every date a build writes is taken from (the manual pages' date,
# the times of the files in the Debian package), as reproducible builds define it. When the
# environment does not give one, it is the date of the changelog's latest entry, so that two
# builds of one source give the same package whenever and wherever they are made. The
# environment variable is set for the rest of the configure; cpack gets the same value through
# CPACK_PROJECT_CONFIG_FILE.

# The seconds since 1970-01-01 UTC of the date in a changelog trailer line
# " -- NAME <MAIL>  Thu, 24 Dec 2026 06:00:00 +0000" (RFC 5322).
function(korveld_changelog_epoch changelog out)
  file(STRINGS "${changelog}" trailers REGEX "^ -- ")
  list(GET trailers 0 trailer)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailer MATCHES
      "  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: no date in its trailer line: ${trailer}")
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  math(EXPR clock "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 of a date of the proleptic Gregorian calendar, counted from March so
  # that the leap day ends the year.
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR seconds "${days} * 86400 + ${clock} - ${offset}")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(KORVELD_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  korveld_changelog_epoch(${CMAKE_CURRENT_LIST_DIR}/changelog KORVELD_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${KORVELD_SOURCE_DATE_EPOCH})
endif()

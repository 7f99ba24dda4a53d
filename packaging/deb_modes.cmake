# Run by cpack twice (CPACK_PRE_BUILD_SCRIPTS and CPACK_POST_BUILD_SCRIPTS), so that the Debian
# package holds the same modes whatever the umask of the build and of cpack. cpack creates the
# folders it stages and the members of the package (an ar archive: debian-binary,
# control.tar.*, data.tar.*) with the modes the umask leaves, so under umask 077 two builds
# would differ in these bytes alone.
#
# Before the package is made, every staged folder gets 0755. After, every member's header gets
# the mode 0644 (dpkg reads none there).

if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

set(mode "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(patch "${CPACK_TOPLEVEL_DIRECTORY}/deb_member_mode")
  file(WRITE "${patch}" "${mode}")
  # Each member: a header of 60 bytes (the mode is bytes 40 to 47, the size 48 to 57), then
  # its bytes, padded to an even count.
  set(at 8)
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 current)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT current STREQUAL mode)
      math(EXPR field "${at} + 40")
      execute_process(COMMAND dd "of=${package}" bs=1 "seek=${field}" conv=notrunc
        INPUT_FILE "${patch}" RESULT_VARIABLE failed ERROR_QUIET)
      if(failed)
        message(FATAL_ERROR "cannot set the modes of the members of ${package}")
      endif()
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
  file(REMOVE "${patch}")
endforeach()

# Part of the install (install(SCRIPT)): notes the folders the install is about to create, so
# that the uninstall can remove them again, and only them. Given korveld_install_dirs (the
# destination folders, relative to the prefix or absolute) and korveld_record_dir (the build
# folder). A folder that exists before the install is not noted, so the uninstall leaves it. The
# note sits beside CMake's install_manifest.txt and is named as it is, with the component's
# name when one is installed, so that the installs of the tests and of cpack (component
# korveld) never touch the user's. The notes of earlier installs are kept: a second install
# creates nothing, and its uninstall must still remove what the first one created. A staged
# install (DESTDIR) is noted nowhere: its folders are the stager's.

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(CMAKE_INSTALL_COMPONENT)
  set(record "${korveld_record_dir}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(record "${korveld_record_dir}/install_folders.txt")
endif()

set(folders)
if(EXISTS "${record}")
  file(STRINGS "${record}" folders)
endif()
foreach(dir IN LISTS korveld_install_dirs)
  if(IS_ABSOLUTE "${dir}")
    set(path "${dir}")
  else()
    set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  cmake_path(NORMAL_PATH path)
  # The folder and each parent of it that does not exist yet.
  while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND folders "${path}")
    cmake_path(GET path PARENT_PATH parent)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
list(JOIN folders "\n" text)
file(WRITE "${record}" "${text}\n")

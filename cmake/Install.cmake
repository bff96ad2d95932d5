# Installation (`make install`, i.e. `cmake --install build`): the daemon into sbin, the client,
# the verifier and the scheduling helper into bin, the drive simulator into libexec/emberd, the
# pages into the configuration directory without touching files that are already there, the
# directories the built-in configuration names, the systemd unit, the logrotate file and the
# manual pages. Honours DESTDIR for staged installs.
include_guard(GLOBAL)

# The daemon's built-in paths of the verifier and the scheduling helper are /usr/bin/Assayer and
# /usr/bin/setScheduler, so a new build directory installs below /usr. With another prefix the
# configuration file needs verifyPath= and setSchedulerPath= lines naming the installed programs.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Installation prefix" FORCE)
endif()
include(GNUInstallDirs)

# These match the daemon's built-in defaults; changing them here does not change the daemon.
set(EMBERD_CONFIG_DIR /etc/Emberd CACHE PATH "Configuration directory and web root")
set(EMBERD_SPOOL_DIR /var/spool/Emberd CACHE PATH "Spool directory (spoolDir)")
set(EMBERD_LOG_DIR /var/log/Emberd CACHE PATH "Log directory (logDir)")
set(EMBERD_HOME_DIR /home/Emberd CACHE PATH "Home of projects and tool copies (homeDir)")
set(EMBERD_LOGROTATE_DIR /etc/logrotate.d CACHE PATH "Directory of logrotate files")
# systemd reads units below /usr/lib and /usr/local/lib, never below a multiarch directory.
set(EMBERD_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Directory of systemd units (relative: below the prefix)")
set(EMBERD_SIM_DIR_INSTALLED ${CMAKE_INSTALL_LIBEXECDIR}/emberd)

# ---- Programs --------------------------------------------------------------------------------

if(TARGET Emberd)
  install(TARGETS Emberd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
foreach(program ember Assayer setScheduler)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The drive simulator, for trying the server without drives (simulation=on): kept off PATH.
if(TARGET drivesim)
  install(TARGETS drivesim RUNTIME DESTINATION ${EMBERD_SIM_DIR_INSTALLED})
  install(CODE "set(emberd_sim_dir \"${EMBERD_SIM_DIR_INSTALLED}\")")
  install(CODE [[
    if(IS_ABSOLUTE "${emberd_sim_dir}")
      set(dir "$ENV{DESTDIR}${emberd_sim_dir}")
    else()
      set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${emberd_sim_dir}")
    endif()
    foreach(name cdrecord-dummy growisofs-dummy dvd+rw-format-dummy cdrdao-sim Assayer-dummy
                 mkisofs-sim)
      message(STATUS "Installing: ${dir}/${name} -> drivesim")
      file(CREATE_LINK drivesim "${dir}/${name}" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
    endforeach()
  ]])
endif()

# ---- Pages and directories -------------------------------------------------------------------

# The pages go into the configuration directory, which is also the web root. A file that is
# already there may be the administrator's edit and is never overwritten.
install(CODE "set(emberd_webroot \"${PROJECT_SOURCE_DIR}/webroot\")
set(emberd_config_dir \"${EMBERD_CONFIG_DIR}\")
set(emberd_state_dirs \"${EMBERD_SPOOL_DIR};${EMBERD_LOG_DIR};${EMBERD_HOME_DIR}\")")
install(CODE [[
  set(config_dir "$ENV{DESTDIR}${emberd_config_dir}")
  file(MAKE_DIRECTORY "${config_dir}")
  file(GLOB_RECURSE pages RELATIVE "${emberd_webroot}" "${emberd_webroot}/*")
  foreach(page IN LISTS pages)
    set(target "${config_dir}/${page}")
    if(EXISTS "${target}")
      message(STATUS "Kept (not overwritten): ${target}")
      continue()
    endif()
    message(STATUS "Installing: ${target}")
    get_filename_component(target_dir "${target}" DIRECTORY)
    file(MAKE_DIRECTORY "${target_dir}")
    file(COPY "${emberd_webroot}/${page}" DESTINATION "${target_dir}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  endforeach()

  # The daemon needs an accounts file; it writes the configuration, greeting and reservation
  # message files itself when they are missing.
  if(NOT EXISTS "${config_dir}/accounts")
    message(STATUS "Installing: ${config_dir}/accounts (empty)")
    file(TOUCH "${config_dir}/accounts")
    file(CHMOD "${config_dir}/accounts" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()

  # Spool, log and home: private to the service user, who must own them (README.md says how).
  foreach(dir IN LISTS emberd_state_dirs)
    if(NOT EXISTS "$ENV{DESTDIR}${dir}")
      message(STATUS "Installing: $ENV{DESTDIR}${dir}/")
      file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
      file(CHMOD "$ENV{DESTDIR}${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
  endforeach()
]])

# ---- Service files and manual pages ----------------------------------------------------------

# The unit names the daemon where this installation puts it.
file(READ ${PROJECT_SOURCE_DIR}/packaging/emberd.service emberd_unit)
string(REPLACE "/usr/sbin/Emberd" "${CMAKE_INSTALL_FULL_SBINDIR}/Emberd" emberd_unit "${emberd_unit}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/emberd.service "${emberd_unit}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/emberd.service)
install(FILES ${CMAKE_BINARY_DIR}/packaging/emberd.service DESTINATION ${EMBERD_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/emberd.logrotate DESTINATION ${EMBERD_LOGROTATE_DIR}
        RENAME emberd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/Emberd.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/ember.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(CODE "message(STATUS \"Note: installed below ${CMAKE_INSTALL_PREFIX}, not /usr: add the lines \"
  \"verifyPath=${CMAKE_INSTALL_FULL_BINDIR}/Assayer and \"
  \"setSchedulerPath=${CMAKE_INSTALL_FULL_BINDIR}/setScheduler to ${EMBERD_CONFIG_DIR}/config\")")
endif()

# Installation (`make install`, i.e. `cmake --install build`): the daemon and emberd-admin into
# sbin, the client, the verifier and the scheduling helper into bin, the drive simulator and the
# helper that makes the DVD tools' set-user-id copies into libexec/emberd, the pages into the
# configuration directory without touching files that are already there, the directories the
# built-in configuration names, the systemd unit, the logrotate file and the manual pages.
# Honours DESTDIR for staged installs. The Debian package (debian/) passes its own directories
# and group.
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
set(EMBERD_GROUP cdwriter CACHE STRING "Group of the service user (group), which runs the tool copies")
set(EMBERD_LOGROTATE_DIR /etc/logrotate.d CACHE PATH "Directory of logrotate files")
# systemd reads units below /usr/lib and /usr/local/lib, never below a multiarch directory.
set(EMBERD_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Directory of systemd units (relative: below the prefix)")
set(EMBERD_SIM_DIR_INSTALLED ${CMAKE_INSTALL_LIBEXECDIR}/emberd)

# ---- Programs --------------------------------------------------------------------------------

foreach(program Emberd emberd-admin)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()
foreach(program ember Assayer setScheduler)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Run by the unit before the daemon: the set-user-id copies of the DVD tools.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/prepare-tool-copies
        DESTINATION ${EMBERD_SIM_DIR_INSTALLED})

# The drive simulator, for trying the server without drives (simulation=on): kept off PATH.
if(TARGET drivesim)
  install(TARGETS drivesim RUNTIME DESTINATION ${EMBERD_SIM_DIR_INSTALLED})
  file(RELATIVE_PATH emberd_assayer_link ${CMAKE_INSTALL_PREFIX}/${EMBERD_SIM_DIR_INSTALLED}
       ${CMAKE_INSTALL_FULL_BINDIR}/Assayer)
  install(CODE "set(emberd_sim_dir \"${EMBERD_SIM_DIR_INSTALLED}\")
set(emberd_assayer_link \"${emberd_assayer_link}\")")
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
    # The simulated verifier runs the real one from its own directory.
    message(STATUS "Installing: ${dir}/Assayer -> ${emberd_assayer_link}")
    file(CREATE_LINK "${emberd_assayer_link}" "${dir}/Assayer" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/Assayer")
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

# The unit and the logrotate file name the programs and directories of this installation. The
# unit's file system is read only but for the directories the daemon writes; a homeDir below
# /home can only be opened up again when /home is read only rather than hidden.
set(EMBERD_SBIN_DIR ${CMAKE_INSTALL_FULL_SBINDIR})
if(IS_ABSOLUTE "${EMBERD_SIM_DIR_INSTALLED}")
  set(EMBERD_TOOL_COPIES ${EMBERD_SIM_DIR_INSTALLED}/prepare-tool-copies)
else()
  set(EMBERD_TOOL_COPIES ${CMAKE_INSTALL_PREFIX}/${EMBERD_SIM_DIR_INSTALLED}/prepare-tool-copies)
endif()
if(EMBERD_HOME_DIR MATCHES "^/(home|root|run/user)(/|$)")
  set(EMBERD_PROTECT_HOME read-only)
else()
  set(EMBERD_PROTECT_HOME yes)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/emberd.service
               ${CMAKE_BINARY_DIR}/packaging/emberd.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/emberd.logrotate
               ${CMAKE_BINARY_DIR}/packaging/emberd.logrotate @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/emberd.service DESTINATION ${EMBERD_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/emberd.logrotate DESTINATION ${EMBERD_LOGROTATE_DIR}
        RENAME emberd)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/Emberd.8 ${PROJECT_SOURCE_DIR}/packaging/man/emberd-admin.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/ember.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(CODE "message(STATUS \"Note: installed below ${CMAKE_INSTALL_PREFIX}, not /usr: add the lines \"
  \"verifyPath=${CMAKE_INSTALL_FULL_BINDIR}/Assayer and \"
  \"setSchedulerPath=${CMAKE_INSTALL_FULL_BINDIR}/setScheduler to ${EMBERD_CONFIG_DIR}/config\")")
endif()

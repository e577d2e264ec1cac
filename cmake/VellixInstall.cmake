# cmake --install build --prefix PREFIX: the programs in PREFIX/bin, the
# engine's library and header in PREFIX/lib and PREFIX/include, the read-only
# resources (messages, images, help pages) in PREFIX/share/vellix/resources,
# where the programs look for them. Installed programs find the library
# through their run path, relative to themselves, so the prefix can move.
include(GNUInstallDirs)
file(RELATIVE_PATH vellix_bin_to_lib
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_property(GLOBAL PROPERTY vellix_install_rpath "$ORIGIN/${vellix_bin_to_lib}")

function(vellix_install_programs)
  get_property(rpath GLOBAL PROPERTY vellix_install_rpath)
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "${rpath}")
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endfunction()

vellix_install_programs(vellix vellix-cli vellix-service vxsig)
if(TARGET vxprint)
  install(TARGETS vxprint LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/engine/include/vxprint.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vellix/resources OPTIONAL)

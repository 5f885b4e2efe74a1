# libhdf5, which the BIOM 2.1 reader links, as the target nullrich::hdf5:
# here for the build, and in the installed package for the programs that
# link libnullrich.a. Debian keeps it under hdf5/serial, which pkg-config
# knows. Leaves the target undefined when the library is not found.
if(NOT TARGET nullrich::hdf5)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(NULLRICH_HDF5 QUIET hdf5)
  endif()
  if(NULLRICH_HDF5_FOUND)
    add_library(nullrich::hdf5 INTERFACE IMPORTED)
    set_target_properties(nullrich::hdf5 PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${NULLRICH_HDF5_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${NULLRICH_HDF5_LINK_LIBRARIES}")
  endif()
endif()

# libcsv, which the table reader links, as the target nullrich::csv: here
# for the build, and in the installed package for the programs that link
# libnullrich.a. Leaves the target undefined when the library is not found.
if(NOT TARGET nullrich::csv)
  find_library(NULLRICH_CSV_LIBRARY NAMES csv)
  find_path(NULLRICH_CSV_INCLUDE_DIR csv.h)
  if(NULLRICH_CSV_LIBRARY)
    add_library(nullrich::csv UNKNOWN IMPORTED)
    set_target_properties(nullrich::csv PROPERTIES IMPORTED_LOCATION "${NULLRICH_CSV_LIBRARY}")
    if(NULLRICH_CSV_INCLUDE_DIR)
      set_target_properties(nullrich::csv PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${NULLRICH_CSV_INCLUDE_DIR}")
    endif()
  endif()
endif()

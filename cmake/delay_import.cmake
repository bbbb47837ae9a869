# Delay-loaded system DLLs (Windows targets).
#
# Every DLL in the import table is loaded, and its own imports with it, before the program's first
# line runs; under wine each costs milliseconds, and some run work at load (secur32 sets up its
# security packages). A DLL the program needs only for a later feature (TLS, HTTP, sounds, common
# dialogs) is linked through a delay-import library instead: the loader then resolves a function the
# first time it is called (mingw-w64's __delayLoadHelper2), so start-up never pays for it.
#
# kovalix_delay_import(<dll name>) makes the interface target kovalix_delay_<dll name>, to link in
# place of the plain import library. Its .def is taken from mingw's own import library (each function
# it exports a thunk for), so no list of names is kept here. On i386 the names stay stdcall-decorated
# for our objects and the DLL's plain names are imported (--kill-at).
#
# Trap: a plain import library of the same DLL anywhere on the link line wins over the delay one for
# the functions it resolves first; link a delayed DLL only through its target.
find_program(KOVALIX_DLLTOOL NAMES ${KOVALIX_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(KOVALIX_NM NAMES ${KOVALIX_MINGW_TRIPLE}-nm REQUIRED)

function(kovalix_delay_import Dll)
  string(TOLOWER ${Dll} _name)
  set(_target kovalix_delay_${_name})
  if(TARGET ${_target})
    return()
  endif()
  set(_import /usr/${KOVALIX_MINGW_TRIPLE}/lib/lib${_name}.a)
  if(NOT EXISTS ${_import})
    message(FATAL_ERROR "no import library ${_import} to delay-load ${Dll}.dll from")
  endif()
  execute_process(COMMAND ${KOVALIX_NM} -g --defined-only ${_import} OUTPUT_VARIABLE _symbols
    RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "${KOVALIX_NM} could not read ${_import}")
  endif()
  # A function has a call thunk (T) beside its __imp_ pointer; data exports have only the pointer.
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" _thunks "${_symbols}")
  set(_exports "")
  foreach(_thunk IN LISTS _thunks)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" _symbol "${_thunk}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # i386 C names carry a leading underscore (__WSAFDIsSet's is its third).
      if(NOT _symbol MATCHES "^_")
        continue()
      endif()
      string(SUBSTRING "${_symbol}" 1 -1 _symbol)
    endif()
    string(APPEND _exports "${_symbol}\n")
  endforeach()
  set(_def ${CMAKE_BINARY_DIR}/delay/${_name}.def)
  set(_lib ${CMAKE_BINARY_DIR}/delay/lib${_name}_delay.a)
  file(WRITE ${_def} "LIBRARY ${Dll}.dll\nEXPORTS\n${_exports}")
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${KOVALIX_DLLTOOL} --kill-at -d ${_def} -D ${Dll}.dll -y ${_lib}
    DEPENDS ${_def} COMMENT "Delay-import library for ${Dll}.dll" VERBATIM)
  add_custom_target(${_target}_lib DEPENDS ${_lib})
  add_library(${_target} INTERFACE)
  add_dependencies(${_target} ${_target}_lib)
  target_link_libraries(${_target} INTERFACE ${_lib} delayimp)
endfunction()

# The Python module calls the core only through its bound API: every quoted
# #include of python/src names a header of bound/ (src/bound), of the
# boundary layer py/ or of the classes classes/, and no #include <...> names a
# folder of src/ other than bound. Read at configure time and run as a script
# (cmake -P) before each build of the module.
#
# In: FW_PY_DIR (python/src), FW_SRC (src).

file(GLOB_RECURSE fw_py_files ${FW_PY_DIR}/*.h ${FW_PY_DIR}/*.cpp)
file(GLOB fw_core_dirs LIST_DIRECTORIES true RELATIVE ${FW_SRC} ${FW_SRC}/*)
list(REMOVE_ITEM fw_core_dirs bound)
list(JOIN fw_core_dirs "|" fw_core_alt)

set(fw_bad "")
foreach(f IN LISTS fw_py_files)
  file(RELATIVE_PATH rel ${FW_PY_DIR} ${f})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(path ${CMAKE_MATCH_1})
      if(NOT path MATCHES "^(bound|py|classes)/")
        string(APPEND fw_bad "\n  python/src/${rel}: #include \"${path}\"")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(${fw_core_alt})/([^>]*)>")
      string(APPEND fw_bad "\n  python/src/${rel}: #include <${CMAKE_MATCH_1}/${CMAKE_MATCH_2}>")
    endif()
  endforeach()
endforeach()

if(fw_bad)
  message(FATAL_ERROR "python/src may include only \"bound/...\", \"py/...\" and \"classes/...\" headers:${fw_bad}")
endif()

# Lays out the viewer's module set and packs it into WV_bin.zip with its
# signed manifest. Run by the build (cmake -P) with:
#   LIBRARIES  the libraries of the set (absolute paths, "|" between them)
#   DATA       folders of data files copied whole (absolute paths, "|" between them)
#   STAGE      a scratch folder, emptied first
#   OUTPUT     the archive to write
#   MINISIGN, SECRET_KEY  the signing program and key
string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")
string(REPLACE "|" ";" DATA "${DATA}")
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/set)
foreach(library IN LISTS LIBRARIES)
  file(COPY ${library} DESTINATION ${STAGE}/set)
endforeach()
foreach(folder IN LISTS DATA)
  file(COPY ${folder} DESTINATION ${STAGE}/set)
endforeach()

# Every file with its size and SHA-256, in a fixed order.
file(GLOB_RECURSE files RELATIVE ${STAGE}/set LIST_DIRECTORIES false ${STAGE}/set/*)
list(SORT files)
set(manifest "")
foreach(name IN LISTS files)
  file(SHA256 ${STAGE}/set/${name} hash)
  file(SIZE ${STAGE}/set/${name} size)
  string(APPEND manifest "${hash} ${size} ${name}\n")
endforeach()
file(WRITE ${STAGE}/set/MANIFEST "${manifest}")
execute_process(
  COMMAND ${MINISIGN} -S -s ${SECRET_KEY} -m ${STAGE}/set/MANIFEST -x ${STAGE}/set/MANIFEST.minisig
          -t "Movara viewer module set"
  RESULT_VARIABLE signed OUTPUT_QUIET)
if(NOT signed EQUAL 0)
  message(FATAL_ERROR "minisign could not sign the module set's manifest")
endif()

# Libraries keep their mode bits in the archive; the viewer makes its own.
file(GLOB entries RELATIVE ${STAGE}/set ${STAGE}/set/*)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${STAGE}/WV_bin.zip --format=zip ${entries}
                WORKING_DIRECTORY ${STAGE}/set RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "the module set could not be packed")
endif()
get_filename_component(output_folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_folder})
file(RENAME ${STAGE}/WV_bin.zip ${OUTPUT})

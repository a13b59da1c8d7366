# The windowed programs' images: drawn by make-images.py when the build is
# configured (and again when the script changes), and listed in a Qt
# resource file.
#
#   korvane_image_resources(<qrc file> <resource path>=<drawn image> ...)
#
# writes <qrc file> into the calling folder's build folder, naming each drawn
# image under its resource path, e.g. /icons/Plexbench.icns=Plexbench.png.
# The images are drawn once per configure, into the build's images/ folder,
# however many programs list them. The resource file is written only when
# its content changes, so that configuring again rebuilds nothing.

find_package(Python3 COMPONENTS Interpreter REQUIRED)

function(korvane_image_resources qrc)
  set(image_dir ${PROJECT_BINARY_DIR}/images)
  set(script ${PROJECT_SOURCE_DIR}/resources/images/make-images.py)
  get_property(drawn GLOBAL PROPERTY KORVANE_IMAGES_DRAWN)
  if(NOT drawn)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${script} ${image_dir} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Drawing the images failed")
    endif()
    set_property(GLOBAL PROPERTY KORVANE_IMAGES_DRAWN TRUE)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})

  set(entries "")
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^(/[^=]*)/([^/=]+)=([^=]+)$")
      message(FATAL_ERROR "korvane_image_resources: '${entry}' is not /prefix/alias=image")
    endif()
    string(APPEND entries
      "  <qresource prefix=\"${CMAKE_MATCH_1}\">\n"
      "    <file alias=\"${CMAKE_MATCH_2}\">${image_dir}/${CMAKE_MATCH_3}</file>\n"
      "  </qresource>\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${qrc} CONTENT "<RCC>\n${entries}</RCC>\n" @ONLY)
endfunction()

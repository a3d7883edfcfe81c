# Embeds the Material Icons fonts into velquin_kit as the resource prefix ":/fonts".
# The files come from scripts/fetch_icon_fonts.sh (pinned npm package, checked digests) and are
# never committed; a configure without them runs the script once.
set(velquin_icon_font_dir ${PROJECT_SOURCE_DIR}/third_party/fonts/material-icons)
set(velquin_icon_fonts
  material-icons.woff2
  material-icons-outlined.woff2
  material-icons-round.woff2
  material-icons-sharp.woff2
  material-icons-two-tone.woff2)

set(velquin_icon_fonts_missing FALSE)
foreach(font IN LISTS velquin_icon_fonts)
  if(NOT EXISTS ${velquin_icon_font_dir}/${font})
    set(velquin_icon_fonts_missing TRUE)
  endif()
endforeach()
if(velquin_icon_fonts_missing)
  message(STATUS "Icon fonts missing: running scripts/fetch_icon_fonts.sh")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch_icon_fonts.sh
    RESULT_VARIABLE velquin_fetch_result)
  if(NOT velquin_fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not install the icon fonts; run scripts/setup.sh first")
  endif()
endif()

# Embedded as TrueType, decompressed here once: FreeType would otherwise undo the woff2
# (Brotli) compression every time a font is registered and again when it is first drawn,
# which cost most of the start-up time (about 85 ms to register the five and 10-30 ms for the
# first icon of each style). Stored without rcc's compression for the same reason.
find_program(VELQUIN_WOFF2_DECOMPRESS woff2_decompress)
if(NOT VELQUIN_WOFF2_DECOMPRESS)
  message(FATAL_ERROR "woff2_decompress not found (Debian package woff2); run scripts/setup.sh")
endif()
set(velquin_icon_ttf_dir ${CMAKE_CURRENT_BINARY_DIR}/icon_fonts)
set(velquin_icon_font_files)
foreach(font IN LISTS velquin_icon_fonts)
  get_filename_component(stem ${font} NAME_WE)
  set(ttf ${velquin_icon_ttf_dir}/${stem}.ttf)
  add_custom_command(OUTPUT ${ttf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${velquin_icon_ttf_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${velquin_icon_font_dir}/${font} ${velquin_icon_ttf_dir}/${font}
    COMMAND ${VELQUIN_WOFF2_DECOMPRESS} ${velquin_icon_ttf_dir}/${font}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${velquin_icon_ttf_dir}/${font}
    DEPENDS ${velquin_icon_font_dir}/${font}
    COMMENT "Decompressing ${font}"
    VERBATIM)
  list(APPEND velquin_icon_font_files ${ttf})
  set_source_files_properties(${ttf} PROPERTIES QT_RESOURCE_ALIAS ${stem}.ttf GENERATED TRUE)
endforeach()

qt_add_resources(velquin_kit velquin_icon_fonts
  PREFIX /fonts
  OPTIONS -no-compress
  FILES ${velquin_icon_font_files})

# Embeds the Material Icons fonts into velquin_views as the resource prefix ":/fonts".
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

set(velquin_icon_font_files)
foreach(font IN LISTS velquin_icon_fonts)
  list(APPEND velquin_icon_font_files ${velquin_icon_font_dir}/${font})
  set_source_files_properties(${velquin_icon_font_dir}/${font} PROPERTIES QT_RESOURCE_ALIAS ${font})
endforeach()

qt_add_resources(velquin_views velquin_icon_fonts
  PREFIX /fonts
  FILES ${velquin_icon_font_files})

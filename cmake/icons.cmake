# The program's icons, rendered from the interface's application icon while
# building: the packaging icons that the install step puts into the icon
# theme, and the source of the 16 × 16 default window icon compiled into the
# program. TAVIK_ICON_DIR holds them; TAVIK_DEFAULT_ICON_SOURCE is the source.

set(TAVIK_APP_ICON ${CMAKE_SOURCE_DIR}/ui/src/assets/app-icon.png)
set(TAVIK_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(TAVIK_DEFAULT_ICON_SOURCE ${TAVIK_ICON_DIR}/default_window_icon.cpp)
set(TAVIK_PACKAGING_ICONS
  ${TAVIK_ICON_DIR}/32x32.png ${TAVIK_ICON_DIR}/128x128.png
  ${TAVIK_ICON_DIR}/128x128@2x.png ${TAVIK_ICON_DIR}/icon.png)

# Runs on the build machine, with only the picture code it needs.
add_executable(tavik_render_icons ${CMAKE_SOURCE_DIR}/tools/render_icons.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/png_decoder.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/png_encoder.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/png_row_encoder.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/image_row_sink.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/area_resize.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/image_buffer.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/decode_limit.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/decode_controls.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/decode_budget.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/image/rgba_conversion.cpp)
target_include_directories(tavik_render_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavik_render_icons PRIVATE PNG::PNG)

add_custom_command(
  OUTPUT ${TAVIK_DEFAULT_ICON_SOURCE} ${TAVIK_PACKAGING_ICONS}
  COMMAND tavik_render_icons ${TAVIK_APP_ICON} ${TAVIK_ICON_DIR}
  DEPENDS tavik_render_icons ${TAVIK_APP_ICON}
  COMMENT "Rendering the program's icons"
  VERBATIM)
add_custom_target(tavik_icons ALL DEPENDS ${TAVIK_PACKAGING_ICONS})

# The logos shown on a docked iPod's screen (16-bit RGB565 bitmaps).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/usr/sbin/logo_small.bmp ${CMAKE_CURRENT_LIST_DIR}/usr/sbin/logo_large.bmp
  DESTINATION usr/sbin COMPONENT data)

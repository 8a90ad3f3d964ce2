# Recording durations and the upload of a recording to the service.
target_sources(ondelocore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/odaudioproperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odaudioproperties.h
  ${CMAKE_CURRENT_LIST_DIR}/zavorividatagenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zavorividatagenerator.h
  ${CMAKE_CURRENT_LIST_DIR}/recordingfilefinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingfilefinder.h
  ${CMAKE_CURRENT_LIST_DIR}/broadcastuploadtask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/broadcastuploadtask.h
  ${CMAKE_CURRENT_LIST_DIR}/uploadmanager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uploadmanager.h
)

# TagLib reads durations and bit rates; the recordings manager may have found
# it already.
if(NOT TARGET PkgConfig::TAGLIB)
  pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET GLOBAL taglib)
endif()
target_link_libraries(ondelocore PUBLIC PkgConfig::TAGLIB Qt5::Network)

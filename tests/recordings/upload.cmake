# Recording durations and the upload of recordings, against ffmpeg-made files,
# ffprobe and a local HTTP server.
set(_od_recording_fixtures
  ${CMAKE_CURRENT_LIST_DIR}/recordingfixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordingfixtures.h)
od_add_test(tst_zavorividatagenerator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_zavorividatagenerator.cpp ${_od_recording_fixtures}
  LABELS recordings)
od_add_test(tst_broadcastupload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_broadcastupload.cpp ${_od_recording_fixtures}
  LABELS recordings network)

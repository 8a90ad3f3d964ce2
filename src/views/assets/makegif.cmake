# Makes one looping GIF per resolution from the frames od-render-svg drew.
# -DFFMPEG=<ffmpeg> -DFRAMES=<frames base> -DOUTPUT=<gif base> -DSCALES=<scales, comma-separated>
string(REPLACE "," ";" _scales "${SCALES}")
foreach(_scale ${_scales})
  execute_process(
    COMMAND ${FFMPEG} -v error -y -framerate 12 -i ${FRAMES}_x${_scale}_%02d.png
            -filter_complex "split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse"
            -loop 0 ${OUTPUT}_x${_scale}.gif
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${OUTPUT}_x${_scale}.gif")
  endif()
endforeach()

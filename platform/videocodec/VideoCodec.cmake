# The video codec (platform/videocodec/): xvidcore.dll (the MPEG-4 encoder
# core over libavcodec, cross-built from Debian's ffmpeg source), xvidvfw.dll
# (the Video for Windows compressor driver over it) and the empty xvid.ax,
# all beside the programs. Left out when the ffmpeg build is missing.
set(vel_ffmpeg_dir ${VEL_DEPS_DIR}/ffmpeg)
if(EXISTS ${vel_ffmpeg_dir}/VERSION)
  set(vc_dir ${PROJECT_SOURCE_DIR}/platform/videocodec)
  # The colour conversion on its own, for the core and its tests.
  add_library(videocodec_yuv STATIC ${vc_dir}/YuvConvert.cpp)
  vel_target_defaults(videocodec_yuv)

  add_library(xvidcore SHARED ${vc_dir}/EncoderCore.cpp)
  vel_target_defaults(xvidcore)
  vel_dll_base(xvidcore 0x44000000)
  target_compile_definitions(xvidcore PRIVATE VC_BUILDING_CORE)
  target_include_directories(xvidcore SYSTEM PRIVATE ${vel_ffmpeg_dir}/include)
  target_link_libraries(xvidcore PRIVATE videocodec_yuv ${vel_ffmpeg_dir}/lib/libavcodec.a
                        ${vel_ffmpeg_dir}/lib/libavutil.a bcrypt ole32 user32)
  set_target_properties(xvidcore PROPERTIES PREFIX "" OUTPUT_NAME xvidcore
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib/xvidcore)

  add_library(xvidvfw SHARED ${vc_dir}/CompressorDriver.cpp)
  vel_target_defaults(xvidvfw)
  vel_dll_base(xvidvfw 0x45000000)
  target_link_libraries(xvidvfw PRIVATE xvidcore winmm user32)
  # DriverProc by its plain name in the 32-bit build too.
  target_link_options(xvidvfw PRIVATE -Wl,--kill-at)
  set_target_properties(xvidvfw PROPERTIES PREFIX "" OUTPUT_NAME xvidvfw
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib/xvidvfw)

  add_library(xvid_ax SHARED ${vc_dir}/EmptyFilter.cpp)
  vel_target_defaults(xvid_ax)
  vel_dll_base(xvid_ax 0x46000000)
  set_target_properties(xvid_ax PROPERTIES PREFIX "" OUTPUT_NAME xvid SUFFIX .ax
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib/xvid_ax)

  add_custom_target(videocodec ALL DEPENDS xvidcore xvidvfw xvid_ax)
  if(TARGET ScreenCamBench)
    add_dependencies(ScreenCamBench videocodec)
  endif()
endif()

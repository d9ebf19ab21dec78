// CompressorDriver: xvidvfw.dll, a Video for Windows compressor driver with
// the FourCC "XVID" over the encoder core of xvidcore.dll. The compressor
// manager loads it by the name registered as "vidc.XVID" in the drivers32
// key and talks to it only through DriverProc:
//   DRV_LOAD / DRV_FREE / DRV_ENABLE / DRV_DISABLE  accepted;
//   DRV_OPEN            a new compressor instance (the driver id); refused
//                       for any type but "vidc";
//   DRV_CLOSE           frees the instance (and its encoder);
//   ICM_GETINFO         type "vidc", handler "XVID", temporal compression
//                       that needs no previous frame, quality control;
//   ICM_COMPRESS_QUERY  input: uncompressed (BI_RGB) 24 or 32 bits, even
//                       width and height from 2 to 8190, top-down or
//                       bottom-up; output, when given: "XVID" of the same
//                       size;
//   ICM_COMPRESS_GET_FORMAT / _GET_SIZE  the output header / the largest
//                       frame;
//   ICM_COMPRESS_FRAMES_INFO  the frame rate for the stream's time base;
//   ICM_COMPRESS_BEGIN / _END  opens / closes the encoder;
//   ICM_COMPRESS        one frame: a key frame exactly when ICCOMPRESS_KEYFRAME
//                       asks (the first frame after BEGIN always is), never
//                       a B-frame, so frames come out one for one;
//   ICM_GETDEFAULTQUALITY, ICM_GETQUALITY, ICM_SETQUALITY;
//   ICM_CONFIGURE       (-1 asks whether there is a dialog) a small box that
//                       tells the settings; ICM_ABOUT is not offered;
//   decompression messages are not supported (ICERR_UNSUPPORTED).
// Test switch: with the environment variable VEL_XVID_FAIL_AFTER = n set
// when ICM_COMPRESS_BEGIN comes, ICM_COMPRESS fails after n frames; with
// VEL_XVID_EXIT_ON_FORMAT set, the thread that sends ICM_COMPRESS_GET_FORMAT
// ends there (ExitThread).
//
// Threads: the manager calls an instance from one thread at a time; each
// instance owns its own encoder.
#pragma once

#include <windows.h>
#include <mmsystem.h>

extern "C" __declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver,
                                                          UINT message, LPARAM param1,
                                                          LPARAM param2);

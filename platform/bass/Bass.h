// The audio library's public interface as the client binds it: the calls of
// the radio, their handle types, flags, attributes, channel states and
// error codes. The functions use the platform calling convention (stdcall
// on 32-bit) and are exported by their plain names.
#pragma once

#include <windows.h>

extern "C" {

using HSTREAM = DWORD;
using DOWNLOADPROC = void CALLBACK(const void* buffer, DWORD length, void* user);

// BASS_StreamCreateURL flags.
constexpr DWORD BASS_STREAM_STATUS = 0x800000;
constexpr DWORD BASS_UNICODE = 0x80000000;

// BASS_ChannelSetAttribute attributes.
constexpr DWORD BASS_ATTRIB_VOL = 2;

// BASS_ChannelIsActive states.
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2;

// BASS_ErrorGetCode codes.
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;
constexpr int BASS_ERROR_FILEOPEN = 2;   // the URL could not be opened (connection, HTTP status)
constexpr int BASS_ERROR_DRIVER = 3;     // no audio device to play on
constexpr int BASS_ERROR_HANDLE = 5;
constexpr int BASS_ERROR_INIT = 8;       // BASS_Init was not called
constexpr int BASS_ERROR_START = 9;
constexpr int BASS_ERROR_ALREADY = 14;   // already initialised
constexpr int BASS_ERROR_ILLTYPE = 19;
constexpr int BASS_ERROR_ILLPARAM = 20;
constexpr int BASS_ERROR_DEVICE = 23;    // no such device
constexpr int BASS_ERROR_TIMEOUT = 40;
constexpr int BASS_ERROR_FILEFORM = 41;  // the stream is not MPEG audio
constexpr int BASS_ERROR_ENDED = 45;     // the stream's connection ended and its audio was played

BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const GUID* dsguid);
int WINAPI BASS_ErrorGetCode();
BOOL WINAPI BASS_Free();
HSTREAM WINAPI BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags,
                                    DOWNLOADPROC* proc, void* user);
DWORD WINAPI BASS_ChannelIsActive(DWORD handle);
BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL WINAPI BASS_StreamFree(HSTREAM handle);

}  // extern "C"

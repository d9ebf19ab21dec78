// bass.dll: the audio library the radio plays its stream with. A stream is
// an HTTP/1.0 (or ICY) MPEG audio stream read over a plain socket, decoded
// by libmpg123's feed decoder to 16-bit stereo and played through the
// waveOut API, scaled by the channel's volume.
//
// Each stream has one worker thread that reads the socket, decodes and
// keeps the device's buffers filled; it waits on the socket's event, the
// device's buffer-done event and its own wake event. The caller's thread
// connects, reads the answer's head and decodes until the format is known
// (BASS_StreamCreateURL returns only then, as the library's callers
// expect), opens the device in BASS_ChannelPlay and closes it after the
// worker has ended in BASS_StreamFree or BASS_Free.
#include "platform/bass/Bass.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bass/BassDecoder.h"
#include "platform/bass/BassPcm.h"

namespace {

thread_local int LastError = BASS_OK;

BOOL Fail(int code) {
  LastError = code;
  return FALSE;
}

constexpr DWORD kNetTimeoutMs = 5000;     // connecting, the answer's head, the first frame
constexpr size_t kHeadLimit = 16384;      // the answer's head
constexpr size_t kFormatProbeLimit = 256 * 1024;  // bytes read before the format must be known
constexpr int kBufferMs = 2000;           // decoded audio held ahead of the device
constexpr int kDeviceBuffers = 4;
constexpr int kDeviceBufferMs = 100;

// The output of the library: the device chosen by BASS_Init (WAVE_MAPPER,
// a waveOut id, or none: device 0 plays into nothing at the real rate).
struct TOutput {
  bool Initialised = false;
  bool NoSound = false;
  UINT DeviceId = WAVE_MAPPER;
};

struct TStream {
  HSTREAM Handle = 0;
  SOCKET Socket = INVALID_SOCKET;
  WSAEVENT SocketEvent = WSA_INVALID_EVENT;
  bass::TFeedDecoder Decoder;
  long Rate = 0;  // the decoder's, once known
  bool NoSound = false;
  UINT DeviceId = WAVE_MAPPER;

  HANDLE Wake = nullptr;         // auto-reset: a command or the end
  HANDLE DeviceEvent = nullptr;  // auto-reset: waveOut finished a buffer
  HWAVEOUT Device = nullptr;
  WAVEHDR Headers[kDeviceBuffers] = {};
  std::vector<int16_t> Buffers[kDeviceBuffers];
  std::thread Worker;
  std::atomic<bool> Quit{false};

  std::mutex Lock;  // guards what follows
  bool PlayRequested = false;
  float Volume = 1.0f;
  DWORD State = BASS_ACTIVE_STOPPED;
  bool Ended = false;

  // Worker-only after the start (the caller's before it).
  std::vector<int16_t> Pcm;
  size_t PcmRead = 0;
  bool NetEnded = false;
  ULONGLONG LastInputMs = 0;  // when data last came (or none was wanted)
  ULONGLONG ClockMs = 0;      // the no-sound device's clock

  size_t Buffered() const { return Pcm.size() - PcmRead; }
  size_t SamplesPerMs() const { return static_cast<size_t>(Rate) * 2 / 1000; }
};

std::mutex LibraryLock;  // guards what follows
TOutput Output;
std::map<HSTREAM, std::shared_ptr<TStream>> Streams;
HSTREAM NextHandle = 0x10000;

std::shared_ptr<TStream> FindStream(DWORD handle) {
  std::lock_guard<std::mutex> guard(LibraryLock);
  auto it = Streams.find(handle);
  return it == Streams.end() ? nullptr : it->second;
}

// --- Input: socket and decoder -------------------------------------------

// Reads what the socket has (without waiting) while less than the buffer
// limit is decoded. Sets NetEnded when the peer closed or the stream broke.
void ReadSocket(TStream& s) {
  char data[8192];
  while (!s.NetEnded && (s.Rate == 0 || s.Buffered() < s.SamplesPerMs() * kBufferMs)) {
    int n = recv(s.Socket, data, sizeof data, 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
    if (n <= 0 || !s.Decoder.Feed(data, static_cast<size_t>(n), s.Pcm)) {
      s.NetEnded = true;
      return;
    }
    s.LastInputMs = GetTickCount64();
  }
}

// Waits until the socket can be read (or the connection completed) or the
// deadline passed.
bool WaitSocket(TStream& s, ULONGLONG deadline) {
  ULONGLONG now = GetTickCount64();
  if (now >= deadline) return false;
  return WSAWaitForMultipleEvents(1, &s.SocketEvent, FALSE, static_cast<DWORD>(deadline - now),
                                  FALSE) == WSA_WAIT_EVENT_0;
}

// ReceiveOrWait's answers besides a recv result (bytes, 0 for a closed
// connection, SOCKET_ERROR).
constexpr int kReceiveWaited = -2, kReceiveTimedOut = -3;

// One read of up to size bytes while a step of the opening waits for data.
// With nothing there, the socket's event is reset and the read tried once
// more (data that came before the reset would signal nothing again); still
// nothing: waits for the socket until the deadline and answers
// kReceiveWaited, or kReceiveTimedOut once the deadline passed.
int ReceiveOrWait(TStream& s, char* data, int size, ULONGLONG deadline) {
  int n = recv(s.Socket, data, size, 0);
  if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
  WSAResetEvent(s.SocketEvent);
  n = recv(s.Socket, data, size, 0);
  if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return n;
  return WaitSocket(s, deadline) ? kReceiveWaited : kReceiveTimedOut;
}

struct TUrl {
  std::string Host, Port = "80", Path = "/";
};

bool ParseUrl(const std::string& url, TUrl& out) {
  const std::string scheme = "http://";
  if (url.size() <= scheme.size() || _strnicmp(url.c_str(), scheme.c_str(), scheme.size()) != 0)
    return false;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) out.Path = rest.substr(slash);
  if (out.Path[0] != '/') out.Path = "/" + out.Path;
  size_t hash = out.Path.find('#');
  if (hash != std::string::npos) out.Path.resize(hash);
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    out.Port = authority.substr(colon + 1);
    authority.resize(colon);
    if (out.Port.empty() || out.Port.find_first_not_of("0123456789") != std::string::npos)
      return false;
  }
  out.Host = authority;
  for (char c : out.Host + out.Path)
    if (static_cast<unsigned char>(c) <= ' ') return false;  // no header injection
  return !out.Host.empty();
}

// Connects, sends the request and reads the answer's head; what followed
// the head is fed to the decoder. BASS_OK or the error code.
int OpenConnection(TStream& s, const TUrl& url) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(url.Host.c_str(), url.Port.c_str(), &hints, &found) != 0 || !found)
    return BASS_ERROR_FILEOPEN;
  const ULONGLONG deadline = GetTickCount64() + kNetTimeoutMs;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    if (s.Socket != INVALID_SOCKET) closesocket(s.Socket);
    s.Socket = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s.Socket == INVALID_SOCKET) continue;
    WSAEventSelect(s.Socket, s.SocketEvent, FD_CONNECT | FD_READ | FD_CLOSE);
    if (connect(s.Socket, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = true;
      break;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) continue;
    while (WaitSocket(s, deadline)) {
      WSANETWORKEVENTS events = {};
      WSAEnumNetworkEvents(s.Socket, s.SocketEvent, &events);
      if (events.lNetworkEvents & FD_CONNECT) {
        connected = events.iErrorCode[FD_CONNECT_BIT] == 0;
        break;
      }
    }
  }
  freeaddrinfo(found);
  if (!connected) return BASS_ERROR_FILEOPEN;

  std::string request = "GET " + url.Path + " HTTP/1.0\r\nHost: " + url.Host +
                        (url.Port == "80" ? "" : ":" + url.Port) +
                        "\r\nUser-Agent: bass.dll\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    int n = send(s.Socket, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitSocket(s, deadline)) {
      return BASS_ERROR_FILEOPEN;
    }
  }

  std::string head;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    char data[4096];
    const int n = ReceiveOrWait(s, data, sizeof data, deadline);
    if (n == kReceiveWaited) continue;
    if (n == kReceiveTimedOut) return BASS_ERROR_TIMEOUT;
    if (n <= 0) return BASS_ERROR_FILEOPEN;
    head.append(data, static_cast<size_t>(n));
    end = head.find("\r\n\r\n");
    if (end == std::string::npos && head.size() > kHeadLimit) return BASS_ERROR_FILEOPEN;
  }
  // "HTTP/1.x 200 ..." or a shoutcast server's "ICY 200 OK".
  size_t space = head.find(' ');
  bool ok = space != std::string::npos && head.compare(space + 1, 3, "200") == 0 &&
            (head.compare(0, 5, "HTTP/") == 0 || head.compare(0, 4, "ICY ") == 0);
  if (!ok) return BASS_ERROR_FILEOPEN;
  std::string body = head.substr(end + 4);
  if (!s.Decoder.Feed(body.data(), body.size(), s.Pcm)) return BASS_ERROR_FILEFORM;
  s.Rate = s.Decoder.Rate();
  return BASS_OK;
}

// Reads and decodes until the first frame gave the format.
int ProbeFormat(TStream& s) {
  const ULONGLONG deadline = GetTickCount64() + kNetTimeoutMs;
  size_t fed = 0;
  for (;;) {
    s.Rate = s.Decoder.Rate();
    if (s.Rate != 0) return BASS_OK;
    if (s.NetEnded || fed > kFormatProbeLimit) return BASS_ERROR_FILEFORM;
    char data[8192];
    const int n = ReceiveOrWait(s, data, sizeof data, deadline);
    if (n == kReceiveWaited) continue;
    if (n == kReceiveTimedOut) return BASS_ERROR_TIMEOUT;
    if (n <= 0) return BASS_ERROR_FILEFORM;
    fed += static_cast<size_t>(n);
    if (!s.Decoder.Feed(data, static_cast<size_t>(n), s.Pcm)) return BASS_ERROR_FILEFORM;
  }
}

// --- Output: device buffers ----------------------------------------------

// Takes up to count samples from the decoded audio.
size_t TakePcm(TStream& s, int16_t* to, size_t count) {
  size_t n = std::min(count, s.Buffered());
  if (n) std::memcpy(to, s.Pcm.data() + s.PcmRead, n * sizeof(int16_t));
  s.PcmRead += n;
  if (s.PcmRead > s.Pcm.size() / 2) {  // keep the vector from growing without end
    s.Pcm.erase(s.Pcm.begin(), s.Pcm.begin() + static_cast<ptrdiff_t>(s.PcmRead));
    s.PcmRead = 0;
  }
  return n;
}

// Gives the device every finished buffer refilled; the channel's state
// follows from what is still queued.
DWORD FeedDevice(TStream& s, float volume) {
  bool queued = false;
  for (int i = 0; i < kDeviceBuffers; ++i) {
    WAVEHDR& h = s.Headers[i];
    if ((h.dwFlags & WHDR_PREPARED) && !(h.dwFlags & WHDR_DONE)) {
      queued = true;
      continue;
    }
    std::vector<int16_t>& buffer = s.Buffers[i];
    size_t n = TakePcm(s, buffer.data(), buffer.size());
    if (n == 0) continue;
    bass::ScalePcm(buffer.data(), n, volume);
    if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(s.Device, &h, sizeof h);
    h = {};
    h.lpData = reinterpret_cast<LPSTR>(buffer.data());
    h.dwBufferLength = static_cast<DWORD>(n * sizeof(int16_t));
    if (waveOutPrepareHeader(s.Device, &h, sizeof h) == MMSYSERR_NOERROR &&
        waveOutWrite(s.Device, &h, sizeof h) == MMSYSERR_NOERROR)
      queued = true;
  }
  if (queued) return BASS_ACTIVE_PLAYING;
  return s.NetEnded ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_STALLED;
}

// The no-sound device: the audio is dropped at the rate it would play.
DWORD FeedNothing(TStream& s) {
  ULONGLONG now = GetTickCount64();
  size_t due = static_cast<size_t>(now - s.ClockMs) * s.SamplesPerMs();
  s.ClockMs = now;
  if (s.Buffered() == 0) return s.NetEnded ? BASS_ACTIVE_STOPPED : BASS_ACTIVE_STALLED;
  std::vector<int16_t> sink(std::min(due, s.Buffered()));
  TakePcm(s, sink.data(), sink.size());
  return BASS_ACTIVE_PLAYING;
}

void RunWorker(TStream* s) {
  while (!s->Quit.load()) {
    bool play;
    float volume;
    {
      std::lock_guard<std::mutex> guard(s->Lock);
      play = s->PlayRequested && !s->Ended;
      volume = s->Volume;
    }
    if (!s->NetEnded) ReadSocket(*s);
    if (s->NetEnded && s->Socket != INVALID_SOCKET) {
      closesocket(s->Socket);
      s->Socket = INVALID_SOCKET;
    }
    if (play) {
      DWORD state = s->NoSound ? FeedNothing(*s) : FeedDevice(*s, volume);
      std::lock_guard<std::mutex> guard(s->Lock);
      s->State = state;
      if (state == BASS_ACTIVE_STOPPED) s->Ended = true;
    }
    HANDLE events[3] = {s->Wake, s->DeviceEvent};
    DWORD count = 2;
    const bool wantInput = !s->NetEnded && s->Buffered() < s->SamplesPerMs() * kBufferMs;
    if (!wantInput) {
      s->LastInputMs = GetTickCount64();
    } else if (GetTickCount64() - s->LastInputMs > kNetTimeoutMs) {
      // A server that keeps the connection but sends nothing ends the
      // stream as a closed one does, so that its caller can start anew.
      s->NetEnded = true;
      continue;
    }
    if (wantInput) {
      WSAResetEvent(s->SocketEvent);
      ReadSocket(*s);  // what came between the read above and the reset
      events[count++] = s->SocketEvent;
    }
    WaitForMultipleObjects(count, events, FALSE, play ? 50 : 250);
  }
}

void StopWorker(TStream& s) {
  if (s.Worker.joinable()) {
    s.Quit = true;
    SetEvent(s.Wake);
    s.Worker.join();
  }
}

void Destroy(TStream* s) {
  StopWorker(*s);
  if (s->Device) {
    waveOutReset(s->Device);
    for (WAVEHDR& h : s->Headers)
      if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(s->Device, &h, sizeof h);
    waveOutClose(s->Device);
  }
  if (s->Socket != INVALID_SOCKET) closesocket(s->Socket);
  if (s->SocketEvent != WSA_INVALID_EVENT) WSACloseEvent(s->SocketEvent);
  if (s->Wake) CloseHandle(s->Wake);
  if (s->DeviceEvent) CloseHandle(s->DeviceEvent);
  delete s;
}

struct TStreamDeleter {
  void operator()(TStream* s) const { Destroy(s); }
};

WAVEFORMATEX PcmFormat(long rate) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = f.nSamplesPerSec * 4;
  return f;
}

}  // namespace

extern "C" {

BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const GUID* dsguid) {
  (void)flags;
  (void)win;
  (void)dsguid;
  std::lock_guard<std::mutex> guard(LibraryLock);
  if (Output.Initialised) return Fail(BASS_ERROR_ALREADY);
  if (device < -1 || freq == 0) return Fail(BASS_ERROR_ILLPARAM);
  TOutput output;
  output.Initialised = true;
  output.NoSound = device == 0;
  if (device != 0) {
    UINT devices = waveOutGetNumDevs();
    if (device > 0 && static_cast<UINT>(device) > devices) return Fail(BASS_ERROR_DEVICE);
    if (devices == 0) return Fail(BASS_ERROR_DRIVER);
    output.DeviceId = device == -1 ? WAVE_MAPPER : static_cast<UINT>(device - 1);
    WAVEFORMATEX format = PcmFormat(static_cast<long>(freq));
    if (waveOutOpen(nullptr, output.DeviceId, &format, 0, 0, WAVE_FORMAT_QUERY) !=
        MMSYSERR_NOERROR)
      return Fail(BASS_ERROR_DRIVER);
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail(BASS_ERROR_DRIVER);
  Output = output;
  LastError = BASS_OK;
  return TRUE;
}

int WINAPI BASS_ErrorGetCode() { return LastError; }

BOOL WINAPI BASS_Free() {
  std::map<HSTREAM, std::shared_ptr<TStream>> streams;
  {
    std::lock_guard<std::mutex> guard(LibraryLock);
    if (!Output.Initialised) return Fail(BASS_ERROR_INIT);
    Output = {};
    streams.swap(Streams);
  }
  streams.clear();  // each stream's worker ends and its device closes
  WSACleanup();
  LastError = BASS_OK;
  return TRUE;
}

HSTREAM WINAPI BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags,
                                    DOWNLOADPROC* proc, void* user) {
  (void)offset;
  (void)proc;
  (void)user;
  TOutput output;
  {
    std::lock_guard<std::mutex> guard(LibraryLock);
    output = Output;
  }
  if (!output.Initialised) return Fail(BASS_ERROR_INIT);
  if (!url) return Fail(BASS_ERROR_ILLPARAM);
  std::string text;
  if (flags & BASS_UNICODE) {
    const auto* wide = reinterpret_cast<const wchar_t*>(url);
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      text.resize(static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
      text.resize(static_cast<size_t>(n - 1));
    }
  } else {
    text = url;
  }
  TUrl parts;
  if (!ParseUrl(text, parts)) return Fail(BASS_ERROR_FILEOPEN);

  std::shared_ptr<TStream> s(new TStream, TStreamDeleter());
  s->NoSound = output.NoSound;
  s->DeviceId = output.DeviceId;
  s->SocketEvent = WSACreateEvent();
  s->Wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s->DeviceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!s->Wake || !s->DeviceEvent || s->SocketEvent == WSA_INVALID_EVENT || !s->Decoder.Open())
    return Fail(BASS_ERROR_MEM);

  int code = OpenConnection(*s, parts);
  if (code == BASS_OK) code = ProbeFormat(*s);
  if (code != BASS_OK) return Fail(code);
  if (!s->NoSound) {
    size_t samples = s->SamplesPerMs() * kDeviceBufferMs;
    for (auto& buffer : s->Buffers) buffer.resize(samples);
  }

  std::lock_guard<std::mutex> guard(LibraryLock);
  if (!Output.Initialised) return Fail(BASS_ERROR_INIT);  // freed meanwhile
  s->LastInputMs = GetTickCount64();
  s->Handle = NextHandle++;
  if (NextHandle == 0) NextHandle = 0x10000;
  s->Worker = std::thread(RunWorker, s.get());
  Streams[s->Handle] = s;
  LastError = BASS_OK;
  return s->Handle;
}

DWORD WINAPI BASS_ChannelIsActive(DWORD handle) {
  std::shared_ptr<TStream> s = FindStream(handle);
  if (!s) {
    LastError = BASS_ERROR_HANDLE;
    return BASS_ACTIVE_STOPPED;
  }
  LastError = BASS_OK;
  std::lock_guard<std::mutex> guard(s->Lock);
  return s->PlayRequested && !s->Ended ? s->State : BASS_ACTIVE_STOPPED;
}

BOOL WINAPI BASS_ChannelPlay(DWORD handle, BOOL restart) {
  (void)restart;  // a network stream cannot go back to its start
  std::shared_ptr<TStream> s = FindStream(handle);
  if (!s) return Fail(BASS_ERROR_HANDLE);
  std::lock_guard<std::mutex> guard(s->Lock);
  if (s->Ended) return Fail(BASS_ERROR_ENDED);
  if (s->PlayRequested) {
    LastError = BASS_OK;
    return TRUE;
  }
  if (!s->NoSound && !s->Device) {
    WAVEFORMATEX format = PcmFormat(s->Rate);
    if (waveOutOpen(&s->Device, s->DeviceId, &format, reinterpret_cast<DWORD_PTR>(s->DeviceEvent),
                    0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
      s->Device = nullptr;
      return Fail(BASS_ERROR_START);
    }
  }
  s->ClockMs = GetTickCount64();
  s->PlayRequested = true;
  s->State = BASS_ACTIVE_PLAYING;
  SetEvent(s->Wake);
  LastError = BASS_OK;
  return TRUE;
}

BOOL WINAPI BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  std::shared_ptr<TStream> s = FindStream(handle);
  if (!s) return Fail(BASS_ERROR_HANDLE);
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  std::lock_guard<std::mutex> guard(s->Lock);
  s->Volume = value >= 0.0f ? (value <= 1.0f ? value : 1.0f) : 0.0f;
  LastError = BASS_OK;
  return TRUE;
}

BOOL WINAPI BASS_StreamFree(HSTREAM handle) {
  std::shared_ptr<TStream> s;
  {
    std::lock_guard<std::mutex> guard(LibraryLock);
    auto it = Streams.find(handle);
    if (it == Streams.end()) return Fail(BASS_ERROR_HANDLE);
    s = it->second;
    Streams.erase(it);
  }
  s.reset();  // the last reference unless a call on another thread still holds it
  LastError = BASS_OK;
  return TRUE;
}

}  // extern "C"

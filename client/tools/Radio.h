// Radio: the product's internet radio stream, played through the audio
// library (bassUtil).
//   TRadioTimer     the timer that watches the stream: enabled, interval
//                   and its tick (the program uses a window timer, tests
//                   one they tick by hand).
//   TRadioInstance  the plug-in. Nothing plays before the start page or
//                   "/main.php" loaded; then, unless muted, the stream is
//                   created and watched every second. A stream that cannot
//                   be created or started is retried 1, 11, 21 ... 291 s
//                   later, and then from 1 s again. Muting frees the stream
//                   (its connection ends); unmuting makes it anew.
//                   [Radio] Mute (default on) and Volume (0-100, default
//                   50) are written on every change; [Radio] Url replaces
//                   the product's radio server. Install makes the main
//                   form's "RadioSpeedButton" visible and enabled; it opens
//                   the volume window (VolumeFrm) at the mouse cursor, the
//                   player's only way to unmute.
//   TVelRadioInstance  the product's plug-in (changes nothing).
//
// Threads: user-interface thread only; the library plays on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/shell/PluginInstance.h"
#include "client/tools/bassUtil.h"

class TUnicodeIniFile;
class TVolumeForm;

namespace vcl {
class TComponent;
}  // namespace vcl

// The product's radio stream (port 8000, path "/AD").
extern const wchar_t* const RadioStreamUrl;

class TRadioTimer {
 public:
  virtual ~TRadioTimer() = default;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual uint32_t Interval() const = 0;
  virtual void SetInterval(uint32_t value) = 0;
  // The tick the timer calls.
  std::function<void()> OnTick;
};

// A window timer of this thread.
std::unique_ptr<TRadioTimer> MakeWindowRadioTimer();

class TRadioInstance : public TPluginInstance {
 public:
  // settings: the client settings file; startUrl: the settings' start URL;
  // mainForm: the form that holds "RadioSpeedButton" (null: none; empty:
  // the client's main form).
  TRadioInstance(const std::wstring& className, const TBassApi& api,
                 std::unique_ptr<TRadioTimer> timer, std::function<TUnicodeIniFile&()> settings,
                 std::function<std::wstring()> startUrl,
                 std::function<vcl::TComponent*()> mainForm = nullptr);
  ~TRadioInstance() override;

  void Install() override;
  void PageLoaded(const std::wstring& url) override;
  std::wstring GetDisplayName() override;

  void LoadRadioSettings();
  void SaveRadioSettings();
  void RefreshRadio();
  void StartPlayback();
  void ApplyVolume();
  // The timer's tick.
  void UpdatePlay();
  // The radio button's click: the volume window, filled from Volume and
  // Mute, its top at the mouse cursor and its right edge at the cursor's x.
  void ShowVolumeWindow();
  // What the volume window's controls do.
  void SetMute(bool value);
  void SetVolume(int32_t value);
  std::string GetStreamUrl();

  TRadioTimer& Timer() { return *FTimer; }

  // Made by Install.
  std::unique_ptr<TVolumeForm> VolumeForm;
  HSTREAM Stream = 0;
  int32_t Volume = 50;
  bool Mute = true;
  bool Changed = false;

 private:
  TBassApi FApi;
  std::unique_ptr<TRadioTimer> FTimer;
  std::function<TUnicodeIniFile&()> FSettings;
  std::function<std::wstring()> FStartUrl;
  std::function<vcl::TComponent*()> FMainForm;
};

class TVelRadioInstance : public TRadioInstance {
 public:
  using TRadioInstance::TRadioInstance;
};

// The product's plug-in as the program makes it, bound to api.
std::unique_ptr<TObject> MakeVelRadioInstance(const TBassApi& api);

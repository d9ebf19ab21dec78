/*
 * Plays one internet stream through the BASS library, driven by a single timer. Install prepares
 * the volume window, the library and the settings, and PageLoaded then enables the timer. A tick
 * runs StartPlayback, which creates or restarts the stream and sets the next interval, and then
 * ApplyVolume, which acts only when Changed is set. The volume window enters the same path through
 * SetMute and SetVolume, so the state in Stream, Mute, Volume and Changed is shared by ticks and
 * clicks on one thread.
 */
#include "client/tools/Radio.h"

#include <utility>

#include "client/shell/BaseClientFrm.h"
#include "client/shell/ClientIni.h"
#include "client/shell/Common.h"
#include "client/tools/VolumeFrm.h"
#include "common/IniUtil.h"
#include "common/TextConvert.h"
#include "common/TextUtil.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"

const wchar_t* const RadioStreamUrl = L"http://radio.vel.example:8000/AD";

namespace {

constexpr wchar_t RadioSection[] = L"Radio";
constexpr uint32_t WatchInterval = 1000;
constexpr uint32_t RetryStep = 10000;
constexpr uint32_t LongestWait = 300000;

class TWindowRadioTimer : public TRadioTimer {
 public:
  TWindowRadioTimer() : FTimer(nullptr) {
    FTimer.SetEnabled(false);
    FTimer.SetInterval(WatchInterval);
    FTimer.SetOnTimer([this](::TObject*) {
      if (OnTick) OnTick();
    });
  }
  bool Enabled() const override { return FTimer.Enabled(); }
  void SetEnabled(bool value) override { FTimer.SetEnabled(value); }
  uint32_t Interval() const override { return FTimer.Interval(); }
  void SetInterval(uint32_t value) override { FTimer.SetInterval(value); }

 private:
  vcl::TTimer FTimer;
};

}  // namespace

std::unique_ptr<TRadioTimer> MakeWindowRadioTimer() { return std::make_unique<TWindowRadioTimer>(); }

TRadioInstance::TRadioInstance(const std::wstring& className, const TBassApi& api,
                               std::unique_ptr<TRadioTimer> timer,
                               std::function<TUnicodeIniFile&()> settings,
                               std::function<std::wstring()> startUrl,
                               std::function<vcl::TComponent*()> mainForm)
    : TPluginInstance(className),
      FApi(api),
      FTimer(std::move(timer)),
      FSettings(std::move(settings)),
      FStartUrl(std::move(startUrl)),
      FMainForm(std::move(mainForm)) {
  if (!FMainForm) FMainForm = []() -> vcl::TComponent* { return ClientForm(); };
  FTimer->SetEnabled(false);
  FTimer->SetInterval(WatchInterval);
  FTimer->OnTick = [this] { UpdatePlay(); };
}

TRadioInstance::~TRadioInstance() {
  // The tick captures this object, so it is stopped and detached before anything it uses goes
  // away. The stream is freed before the library itself.
  FTimer->SetEnabled(false);
  FTimer->OnTick = nullptr;
  VolumeForm.reset();
  if (Stream != 0) {
    // A stream is freed as a stream: that also ends its connection.
    FApi.StreamFree(Stream);
    Stream = 0;
  }
  FreeBass(FApi);
}

void TRadioInstance::Install() {
  vcl::TComponent* form = FMainForm();
  if (form) {
    if (auto* button = dynamic_cast<vcl::TSpeedButton*>(form->FindComponent(L"RadioSpeedButton"))) {
      button->OnClick = [this](::TObject*) { ShowVolumeWindow(); };
      TClientForm::SetComponentAvailable(button, true);
    }
  }
  VolumeForm = std::make_unique<TVolumeForm>(nullptr);
  VolumeForm->AfterConstruction();
  VolumeForm->Init(this);
  // Makes the first ApplyVolume run in full, so the settings are written back even if the radio
  // starts muted.
  Changed = true;
  InitBass(FApi);
  LoadRadioSettings();
}

void TRadioInstance::PageLoaded(const std::wstring& url) {
  const std::wstring lowered = LowerCaseText(url);
  if (lowered == FStartUrl() || lowered.find(L"/main.php") != std::wstring::npos) {
    FTimer->SetEnabled(true);
  }
}

std::wstring TRadioInstance::GetDisplayName() { return ClientText(713); }

void TRadioInstance::LoadRadioSettings() {
  TUnicodeIniFile& ini = FSettings();
  Mute = ini.ReadBool(RadioSection, L"Mute", true);
  Volume = ini.ReadInteger(RadioSection, L"Volume", 50);
  // A hand-edited settings file can hold any number; 250 becomes 100 and -5 becomes 0.
  if (Volume < 0) Volume = 0;
  if (Volume > 100) Volume = 100;
}

void TRadioInstance::SaveRadioSettings() {
  TUnicodeIniFile& ini = FSettings();
  ini.WriteBool(RadioSection, L"Mute", Mute);
  ini.WriteInteger(RadioSection, L"Volume", Volume);
}

std::string TRadioInstance::GetStreamUrl() {
  const std::wstring url = FSettings().ReadString(RadioSection, L"Url", RadioStreamUrl);
  // An Url key that is present but empty also falls back to the built-in address.
  return TextToUtf8(url.empty() ? std::wstring(RadioStreamUrl) : url);
}

void TRadioInstance::UpdatePlay() {
  RefreshRadio();
  // Failures lengthen the interval from 1000 in steps of 10000. After 291000 the next step gives
  // 301000, which exceeds the limit, so the wait starts again at 1000.
  if (FTimer->Interval() > LongestWait) FTimer->SetInterval(WatchInterval);
}

void TRadioInstance::RefreshRadio() {
  StartPlayback();
  ApplyVolume();
}

void TRadioInstance::StartPlayback() {
  // While muted no connection is made and the interval stays as it is; the timer keeps ticking.
  if (!IsBassReady() || Mute) return;
  if (Stream == 0) {
    Stream = FApi.StreamCreateURL(GetStreamUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    // A new stream does not know the user's volume, so Changed makes the ApplyVolume that follows
    // set it.
    Changed = true;
  }
  // Covers a new stream as well as one that has stopped. If it cannot be played it is freed and
  // zeroed, so the next tick opens a fresh connection.
  if (Stream != 0 && FApi.ChannelIsActive(Stream) != BASS_ACTIVE_PLAYING) {
    if (!FApi.ChannelPlay(Stream, FALSE)) {
      FApi.StreamFree(Stream);
      Stream = 0;
    }
  }
  if (Stream != 0) {
    FTimer->SetInterval(WatchInterval);
  } else {
    FTimer->SetInterval(FTimer->Interval() + RetryStep);
  }
}

void TRadioInstance::ApplyVolume() {
  if (!Changed) return;
  // Cleared even when there is no stream yet, because creating one sets it again.
  Changed = false;
  const bool canSet = IsBassReady() && Stream != 0;
  if (Mute) {
    if (canSet) {
      FApi.ChannelSetAttribute(Stream, BASS_ATTRIB_VOL, 0.0f);
      FApi.StreamFree(Stream);
      Stream = 0;
    }
  } else if (canSet) {
    // The library takes a fraction, so a Volume of 50 becomes 0.5.
    FApi.ChannelSetAttribute(Stream, BASS_ATTRIB_VOL, static_cast<float>(Volume) / 100.0f);
  }
  SaveRadioSettings();
}

void TRadioInstance::ShowVolumeWindow() {
  if (!VolumeForm) return;
  POINT at{};
  GetCursorPos(&at);
  VolumeForm->ShowAt(Volume, Mute, at.x, at.y);
}

void TRadioInstance::SetMute(bool value) {
  Mute = value;
  Changed = true;
  // Runs the whole path so that unmuting connects at once instead of at the next tick, which may
  // be minutes away after failures.
  RefreshRadio();
}

void TRadioInstance::SetVolume(int32_t value) {
  Volume = value < 0 ? 0 : (value > 100 ? 100 : value);
  Changed = true;
  // A volume change needs no new connection. While muted it is just stored for the next unmuting.
  ApplyVolume();
}

std::unique_ptr<TObject> MakeVelRadioInstance(const TBassApi& api) {
  return std::make_unique<TVelRadioInstance>(
      L"TVelRadioInstance", api, MakeWindowRadioTimer(),
      []() -> TUnicodeIniFile& { return ClientIni(); },
      [] { return AppSettings() ? AppSettings()->GetStartUrl() : std::wstring(); });
}

/*
 * Keeps a table of running downloads by guid and turns the browser's download events into calls of
 * the client's download handler. WatchDownloads prepares the folder and switches the events on;
 * OnDownloadEvent posts each event to the UI thread, where OnBegin adds the entry and OnProgress
 * updates, reports and finally erases it. The table has no lock, so code that touches it must run
 * on the UI thread; a cont from elsewhere is posted there. Handlers get counted snapshots and
 * callbacks that carry the guid, not pointers into the table.
 */
#include "platform/libcef/Downloads.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/libcef/Browser.h"
#include "platform/libcef/Chromium.h"
#include "platform/libcef/Counted.h"
#include "platform/libcef/Runtime.h"
#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

void Log(const std::string& text) { StandInLog("downloads: " + text); }

// WatchDownloads names this folder to the browser and Finish looks for the saved files in it, so
// both must get it from here.
std::wstring DownloadFolder() { return ProfileFolder(GetCurrentProcessId()) + L"\\Downloads"; }

enum class TState { InProgress, Complete, Canceled };

// One download (UI thread).
struct TDownload {
  uint32_t Id = 0;
  std::string Guid, Url, SuggestedName, MimeType;
  // Taken in OnBegin and released in OnProgress just before the entry is erased.
  cef_browser_t* Browser = nullptr;  // a reference
  std::wstring Target;               // given by cont
  // Set by the first cont. Without it Finish discards even a completed file, because no target was
  // chosen.
  bool Continued = false;
  TState State = TState::InProgress;
  // A Total of -1 means the size is not known; the percentage is then reported as -1 too.
  int64_t Total = -1, Received = 0;
  cef_time_t Start{}, End{};
};

// Allocated on first use and not deleted, so no destructor of the table runs at process exit.
// Being a std::map, it keeps references to an entry valid while other entries come and go.
std::map<std::string, TDownload>& Downloads() {  // UI thread
  static auto* const downloads = new std::map<std::string, TDownload>;
  return *downloads;
}
std::atomic<uint32_t> NextId{1};

// The time in UTC, as GetSystemTime gives it. The initializer is positional: the day of the week
// stands before the day of the month.
cef_time_t Now() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return cef_time_t{st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

// ---------------------------------------------------------------- the item (a snapshot)

struct TItem {
  cef_download_item_t S{};
  std::atomic<int> Refs{1};
  // A copy made when the item was created, so the item stays readable after the table's entry has
  // changed or gone.
  TDownload D;
};
const TDownload& Of(cef_download_item_t* s) { return CountedOf<TItem>(s)->D; }

cef_download_item_t* NewItem(const TDownload& d) {
  auto* item = new TItem;
  InitCounted(item);
  item->D = d;
  // The snapshot takes no browser reference, so it must not keep the pointer: the entry's
  // reference may be released while the program still holds the item.
  item->D.Browser = nullptr;
  cef_download_item_t& s = item->S;
  s.is_valid = [](cef_download_item_t*) CEF_CALLBACK -> int { return 1; };
  s.is_in_progress = [](cef_download_item_t* self) CEF_CALLBACK -> int { return Of(self).State == TState::InProgress; };
  s.is_complete = [](cef_download_item_t* self) CEF_CALLBACK -> int { return Of(self).State == TState::Complete; };
  s.is_canceled = [](cef_download_item_t* self) CEF_CALLBACK -> int { return Of(self).State == TState::Canceled; };
  s.get_current_speed = [](cef_download_item_t*) CEF_CALLBACK -> int64 { return 0; };
  s.get_percent_complete = [](cef_download_item_t* self) CEF_CALLBACK -> int {
    const TDownload& d = Of(self);
    // Whole percents, rounded down: 2 of 3 bytes gives 200 / 3 = 66. The test for Total > 0 also
    // keeps a zero size from dividing by zero.
    return d.Total > 0 ? static_cast<int>(d.Received * 100 / d.Total) : -1;
  };
  s.get_total_bytes = [](cef_download_item_t* self) CEF_CALLBACK -> int64 { return Of(self).Total; };
  s.get_received_bytes = [](cef_download_item_t* self) CEF_CALLBACK -> int64 { return Of(self).Received; };
  s.get_start_time = [](cef_download_item_t* self) CEF_CALLBACK -> cef_time_t { return Of(self).Start; };
  s.get_end_time = [](cef_download_item_t* self) CEF_CALLBACK -> cef_time_t { return Of(self).End; };
  // Empty until cont has named the file.
  s.get_full_path = [](cef_download_item_t* self) CEF_CALLBACK { return UserFreeOf(Of(self).Target); };
  s.get_id = [](cef_download_item_t* self) CEF_CALLBACK -> uint32 { return Of(self).Id; };
  s.get_url = [](cef_download_item_t* self) CEF_CALLBACK { return UserFreeOf(WideOf(Of(self).Url)); };
  // One URL is kept for a download, so the original URL is the same as the URL.
  s.get_original_url = [](cef_download_item_t* self) CEF_CALLBACK { return UserFreeOf(WideOf(Of(self).Url)); };
  s.get_suggested_file_name = [](cef_download_item_t* self) CEF_CALLBACK {
    return UserFreeOf(WideOf(Of(self).SuggestedName));
  };
  s.get_content_disposition = [](cef_download_item_t*) CEF_CALLBACK { return UserFreeOf(L""); };
  s.get_mime_type = [](cef_download_item_t* self) CEF_CALLBACK { return UserFreeOf(WideOf(Of(self).MimeType)); };
  return &item->S;
}

// ---------------------------------------------------------------- callbacks

struct TBeforeCallback {
  // Holds the guid rather than the entry's address, because the program may keep the callback
  // longer than the entry lives.
  cef_before_download_callback_t S{};
  std::atomic<int> Refs{1};
  std::string Guid;
};
struct TItemCallback {
  cef_download_item_callback_t S{};
  std::atomic<int> Refs{1};
  std::string Guid;
};

// cont: the file's name (UI thread work).
void Continue(const std::string& guid, const std::wstring& path) {
  auto it = Downloads().find(guid);
  // A cont for an ended download finds no entry, and a second cont is ignored, so the first name
  // given stays.
  if (it == Downloads().end() || it->second.Continued) return;
  TDownload& d = it->second;
  d.Continued = true;
  // With an empty path and the suggested name "a.pdf" the target is "a.pdf" in DownloadFolder().
  d.Target = path.empty() ? DownloadFolder() + L"\\" + WideOf(d.SuggestedName) : path;
}

// Only sends the command. The entry keeps its state until the browser reports the end, which
// OnProgress turns into Canceled and a last update.
void CancelDownload(const std::string& guid) {
  if (TDevToolsSession* session = RunningBrowserSession())
    session->Send("Browser.cancelDownload", {{"guid", guid}}, "");
}

cef_before_download_callback_t* NewBeforeCallback(const std::string& guid) {
  auto* cb = new TBeforeCallback;
  InitCounted(cb);
  cb->Guid = guid;
  cb->S.cont = [](cef_before_download_callback_t* self, const cef_string_t* path, int) CEF_CALLBACK {
    // Guid and path are copied out first, since a posted task runs after this call has returned,
    // when self and path may no longer be valid.
    const std::string guid = CountedOf<TBeforeCallback>(self)->Guid;
    const std::wstring target = TextOf(path);
    if (OnUIThread())
      Continue(guid, target);
    else
      PostUITask([guid, target] { Continue(guid, target); });
  };
  return &cb->S;
}

cef_download_item_callback_t* NewItemCallback(const std::string& guid) {
  auto* cb = new TItemCallback;
  InitCounted(cb);
  cb->Guid = guid;
  cb->S.cancel = [](cef_download_item_callback_t* self) CEF_CALLBACK { CancelDownload(CountedOf<TItemCallback>(self)->Guid); };
  cb->S.pause = [](cef_download_item_callback_t*) CEF_CALLBACK {};
  cb->S.resume = [](cef_download_item_callback_t*) CEF_CALLBACK {};
  return &cb->S;
}

// Walks from browser to host to client to handler, releasing each reference on the way. The
// handler's own reference goes to the caller, who must release it; the result is null when a step
// is missing.
cef_download_handler_t* HandlerOf(cef_browser_t* browser) {
  cef_browser_host_t* host = browser ? browser->get_host(browser) : nullptr;
  cef_client_t* client = host && host->get_client ? host->get_client(host) : nullptr;
  ReleaseOf(host);
  cef_download_handler_t* h = client && client->get_download_handler ? client->get_download_handler(client) : nullptr;
  ReleaseOf(client);
  return h;
}

void ReportUpdate(TDownload& d) {
  cef_download_handler_t* h = HandlerOf(d.Browser);
  if (h && h->on_download_updated) {
    // The handler gets a browser reference of its own, so the entry's stays intact. The new item
    // and callback start with one reference, which goes to the handler as well.
    AddRefOf(d.Browser);
    h->on_download_updated(h, d.Browser, NewItem(d), NewItemCallback(d.Guid));
  }
  ReleaseOf(h);
}

// ---------------------------------------------------------------- events (UI thread)

void OnBegin(const json& params) {
  TDownload d;
  d.Id = NextId++;
  d.Guid = params.value("guid", "");
  d.Url = params.value("url", "");
  d.SuggestedName = params.value("suggestedFilename", "");
  d.Start = Now();
  d.Browser = BrowserOfTarget(params.value("frameId", ""));
  // Stored before the handler is asked: the program may call cont inside on_before_download, and
  // Continue then looks the guid up at once.
  TDownload& stored = Downloads()[d.Guid] = d;
  cef_download_handler_t* h = HandlerOf(stored.Browser);
  if (h && h->on_before_download) {
    const std::wstring name = WideOf(stored.SuggestedName);
    // A view into name, which must therefore live until the handler returns.
    const cef_string_t n = ViewOf(name);
    AddRefOf(stored.Browser);
    h->on_before_download(h, stored.Browser, NewItem(stored), &n, NewBeforeCallback(stored.Guid));
  }
  ReleaseOf(h);
}

// Settles the final state and leaves no file under the guid. Complete needs the browser's
// "completed", an earlier cont and a successful move; otherwise the download ends as Canceled.
void Finish(TDownload& d, const std::string& state) {
  const std::wstring saved = DownloadFolder() + L"\\" + WideOf(d.Guid);
  d.End = Now();
  if (state == "completed" && d.Continued) {
    // Replaces a file already at the target; the copy flag lets the move cross to another volume.
    if (MoveFileExW(saved.c_str(), d.Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      d.State = TState::Complete;
    } else {
      Log("cannot move a download to its place, error " + std::to_string(GetLastError()));
      d.State = TState::Canceled;
    }
  } else {
    d.State = TState::Canceled;  // cancelled, or never continued by the program
  }
  // After a successful move there is nothing left here and the call just fails; in the other cases
  // it removes the leftover file.
  DeleteFileW(saved.c_str());
}

void OnProgress(const json& params) {
  auto it = Downloads().find(params.value("guid", ""));
  // Events of an unknown guid, or of a download that has already ended, are dropped.
  if (it == Downloads().end()) return;
  TDownload& d = it->second;
  d.Total = static_cast<int64_t>(params.value("totalBytes", -1.0));
  d.Received = static_cast<int64_t>(params.value("receivedBytes", 0.0));
  const std::string state = params.value("state", "inProgress");
  // Finish runs before the report, so that the last on_download_updated already shows the final
  // state and end time.
  if (state != "inProgress") Finish(d, state);
  ReportUpdate(d);
  if (d.State != TState::InProgress) {
    // Must come after ReportUpdate, which still uses the entry and its browser; d is dangling once
    // the entry is erased.
    ReleaseOf(d.Browser);
    Downloads().erase(it);
  }
}

}  // namespace

void WatchDownloads(TDevToolsSession& browserSession) {
  CreateDirectoryW(DownloadFolder().c_str(), nullptr);
  const json reply = browserSession.Call(
      "Browser.setDownloadBehavior",
      {{"behavior", "allowAndName"}, {"downloadPath", Utf8Of(NativePath(DownloadFolder()))}, {"eventsEnabled", true}},
      "");
  // Call answers null on a timeout or a lost connection; that holds no "result" either, so it is
  // logged like an error reply.
  if (!reply.contains("result")) Log("no download events: " + reply.dump());
}

// The tasks capture params by copy because they outlive this call. OnBegin must run before
// OnProgress for the same guid, or the progress finds no entry.
void OnDownloadEvent(const std::string& method, const json& params) {
  if (method == "Browser.downloadWillBegin")
    PostUITask([params] { OnBegin(params); });
  else if (method == "Browser.downloadProgress")
    PostUITask([params] { OnProgress(params); });
}

}  // namespace standin

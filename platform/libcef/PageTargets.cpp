/*
 * Keeps two records through which pages pass to the browsers that use them. One maps attached
 * target ids to session ids: NotePageAttached fills it and wakes WaitForAttach, which removes the
 * entry it returns. The other holds at most one page ready for the next browser, put there by
 * MakeSpareTarget or OfferSpareTarget and handed out by TakeSpareTarget. Each record has its own
 * lock, and the two are not held together. The spare page belongs to one session, so a call with
 * another session starts its record over or gets nothing.
 */
#include "platform/libcef/PageTargets.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/libcef/Chromium.h"

namespace standin {
namespace {

// Page targets attached and not yet claimed: target id → session id.
std::mutex AttachLock;
std::condition_variable AttachChanged;
std::map<std::string, std::string>& Attached() {
  static auto* const attached = new std::map<std::string, std::string>;
  return *attached;
}

// The page made ahead of the next browser.
struct TSpareTarget {
  std::mutex Lock;
  TDevToolsSession* Session = nullptr;  // of the run it belongs to
  std::string TargetId;                 // made and not yet taken
  bool Pending = false;                 // asked for, not yet answered
  bool Unwanted = false;                // closed when the answer comes
  bool Made = false;                    // one was made in this run
};

// Starts the record over for another browser run.
void ResetFor(TSpareTarget& spare, TDevToolsSession* session) {
  // The caller holds spare.Lock. A null session leaves a record that matches no running browser.
  spare.Session = session;
  spare.TargetId.clear();
  spare.Pending = spare.Unwanted = spare.Made = false;
}

TSpareTarget& Spare() {
  static TSpareTarget* const spare = new TSpareTarget;
  return *spare;
}

}  // namespace

void NotePageAttached(const std::string& targetId, const std::string& sessionId) {
  std::lock_guard<std::mutex> guard(AttachLock);
  Attached()[targetId] = sessionId;
  AttachChanged.notify_all();
}

std::string WaitForAttach(const std::string& targetId, int timeoutMs) {
  std::unique_lock<std::mutex> lock(AttachLock);
  // The condition is tested before the first wait, so a page that attached earlier is found at
  // once and its wake-up cannot be missed.
  AttachChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return Attached().count(targetId) != 0; });
  auto it = Attached().find(targetId);
  if (it == Attached().end()) return {};
  std::string sessionId = it->second;
  // A session is claimed once: a second wait for the same target id runs into its timeout.
  Attached().erase(it);
  return sessionId;
}

void MakeSpareTarget() {
  TDevToolsSession* session = RunningBrowserSession();
  if (!session) return;
  TSpareTarget& spare = Spare();
  {
    std::lock_guard<std::mutex> guard(spare.Lock);
    if (spare.Session != session) ResetFor(spare, session);
    // Once per browser run, and never beside a page still waiting.
    if (spare.Made || spare.Pending || !spare.TargetId.empty()) return;
    // Both are set before the lock is dropped, so a second caller cannot ask for another page
    // meanwhile. Made stays set after the page is taken, which limits this to one per run.
    spare.Made = spare.Pending = true;
  }
  session->Send("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}, "",
                [session](const json& reply) {
                  const std::string targetId =
                      reply.contains("result") ? reply["result"].value("targetId", "") : "";
                  TSpareTarget& spare = Spare();
                  bool unwanted = false;
                  {
                    std::lock_guard<std::mutex> guard(spare.Lock);
                    // An answer that comes after the record was started over must not fill the new
                    // one.
                    if (spare.Session != session || !spare.Pending) return;
                    spare.Pending = false;
                    unwanted = spare.Unwanted;
                    // A failed request leaves the id empty, which reads as no spare page.
                    if (!unwanted) spare.TargetId = targetId;
                  }
                  if (!unwanted || targetId.empty()) return;
                  session->Send("Target.closeTarget", {{"targetId", targetId}}, "");
                  // The page may have been noted as attached; nobody will claim it, so its entry
                  // goes too.
                  std::lock_guard<std::mutex> attached(AttachLock);
                  Attached().erase(targetId);
                });
}

void OfferSpareTarget(TDevToolsSession& session, const std::string& targetId) {
  TSpareTarget& spare = Spare();
  std::lock_guard<std::mutex> guard(spare.Lock);
  if (spare.Session != &session) ResetFor(spare, &session);
  // Made is left alone, so MakeSpareTarget can still make its one page after this one is taken.
  if (!spare.Pending && spare.TargetId.empty()) spare.TargetId = targetId;
}

std::string TakeSpareTarget(TDevToolsSession& session) {
  TSpareTarget& spare = Spare();
  std::lock_guard<std::mutex> guard(spare.Lock);
  if (spare.Session != &session) return {};
  // While a request is pending TargetId is empty, so the caller gets "" and does not wait for the
  // answer.
  if (spare.Pending) spare.Unwanted = true;
  return std::exchange(spare.TargetId, std::string());
}

void ForgetSpareTarget() {
  TSpareTarget& spare = Spare();
  std::lock_guard<std::mutex> guard(spare.Lock);
  ResetFor(spare, nullptr);
}

}  // namespace standin

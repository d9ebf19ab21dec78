/*
 * Hands a fixed-size command record to another window with WM_COPYDATA, either waiting in the
 * caller or from a worker thread. SendCopyDataMessage frees the workers that have finished, then
 * takes one of the two routes; both fill the record with FillCopyDataRecord and wrap it with
 * FillCopyDataStruct. Each worker carries its own record and enters itself in one shared list.
 * That list has no lock, so sends are refused off the main thread. ReadCopyDataRecord is the
 * receiving half and accepts what the sending half builds.
 */
#include "client/services/GameClientCall.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "common/Containers.h"
#include "common/DebugUtil.h"
#include "common/Exceptions.h"
#include "common/OSUtil.h"
#include "common/ThreadUtil.h"

namespace {

constexpr uint32_t SendTimeoutMs = 3000;
constexpr uint32_t SendingThreadDestroyWaitMs = 2000;

// Stores the record's address, not its bytes, so the record must stay in place until the send has
// returned.
void FillCopyDataStruct(COPYDATASTRUCT& data, TCopyDataRecord& record) {
  data.dwData = 0;
  data.cbData = sizeof(TCopyDataRecord);
  data.lpData = &record;
}

class TMessageSendingThread;

// The sending threads that exist (main thread). Made on the first
// asynchronous send; at program end the finished ones are freed, a thread
// still blocked in its receiver is left to the process end.
class TSendingThreads {
 public:
  ~TSendingThreads();
  TList& List() {
    // The list is made by the first caller that asks for it; Exists lets others look without
    // creating one.
    if (!FList) FList = std::make_unique<TList>();
    return *FList;
  }
  bool Exists() const { return FList != nullptr; }
  void ReapFinished();

 private:
  std::unique_ptr<TList> FList;
};

TSendingThreads& SendingThreads() {
  static TSendingThreads threads;
  return threads;
}

// Sends its own copy of the record with SendMessageW, without a time limit.
class TMessageSendingThread : public TThreadEx {
 public:
  TMessageSendingThread(HWND sender, HWND target, int32_t command, int32_t argument1,
                        int32_t argument2, const std::wstring& text)
      : TThreadEx(true, SendingThreadDestroyWaitMs), FSender(sender), FTarget(target) {
    // Runs before Start, so the record is complete before Execute reads it.
    SendingThreads().List().Add(this);
    FillCopyDataRecord(FRecord, command, argument1, argument2, text);
    FillCopyDataStruct(FCopyData, FRecord);
  }
  ~TMessageSendingThread() override {
    // Comes first because the send reads FCopyData and FRecord, which are destroyed after this
    // body.
    StopThread();
    if (SendingThreads().Exists()) SendingThreads().List().RemoveItem(this, true);
  }

 protected:
  void Execute() override {
    SetCurrentThreadName(L"TMessageSendingThread");
    SendMessageW(FTarget, WM_COPYDATA, reinterpret_cast<WPARAM>(FSender),
                 reinterpret_cast<LPARAM>(&FCopyData));
  }

 private:
  HWND FSender;
  HWND FTarget;
  TCopyDataRecord FRecord{};
  COPYDATASTRUCT FCopyData{};
};

void TSendingThreads::ReapFinished() {
  if (!FList) return;
  // Goes backwards because each delete takes its entry out of the list. With entries 0 and 2
  // finished, removing 2 leaves indexes 1 and 0 valid.
  for (int32_t i = FList->Count() - 1; i >= 0; --i) {
    if (i >= FList->Count()) continue;  // a destructor shortened the list
    auto* thread = static_cast<TMessageSendingThread*>(FList->Get(i));
    // A wait of 0 merely polls, so a worker stuck in its receiver does not hold up the main
    // thread.
    if (thread->WaitFinished(0)) delete thread;  // removes itself
  }
}

TSendingThreads::~TSendingThreads() {
  // Must precede the reset, as each deleted worker removes itself from the list.
  ReapFinished();
  FList.reset();
}

bool SendSynchronously(HWND sender, HWND target, int32_t command, int32_t argument1,
                       int32_t argument2, const std::wstring& text) {
  TCopyDataRecord record;
  FillCopyDataRecord(record, command, argument1, argument2, text);
  COPYDATASTRUCT data;
  FillCopyDataStruct(data, record);
  DWORD_PTR answer = 0;
  // Cleared so that a code read after a failed send belongs to that send; if it is still 0, the
  // failure is logged as ERROR_TIMEOUT.
  SetLastError(0);
  if (SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                          reinterpret_cast<LPARAM>(&data), SMTO_BLOCK, SendTimeoutMs,
                          &answer) != 0)
    return true;
  DWORD code = GetLastError();
  if (code == 0) code = ERROR_TIMEOUT;
  GlobalDebug().ErrorCode(dlError, code, L"SendMsgToHWnd");
  return false;
}

}  // namespace

void FillCopyDataRecord(TCopyDataRecord& record, int32_t command, int32_t argument1,
                        int32_t argument2, const std::wstring& text) {
  std::memset(&record, 0, sizeof record);
  record.Kind = 1;
  record.Command = command;
  record.Argument1 = argument1;
  record.Argument2 = argument2;
  // 900 characters are 1800 bytes and just fit; 901 would be 1802, so nothing is copied.
  if (!text.empty() && text.size() * sizeof(uint16_t) <= sizeof record.Text)
    std::memcpy(record.Text, text.data(), text.size() * sizeof(uint16_t));
}

bool SendCopyDataMessage(HWND sender, HWND target, int32_t command, int32_t argument1,
                         int32_t argument2, const std::wstring& text, bool synchronous) {
  try {
    if (CurrentThreadId() != GetMainThreadId())
      throw Exception(L"Sending message from non main thread");
  } catch (const Exception& e) {
    GlobalDebug().Exception(&e);
    return false;
  }
  SendingThreads().ReapFinished();
  if (synchronous) return SendSynchronously(sender, target, command, argument1, argument2, text);
  std::unique_ptr<TMessageSendingThread> thread =
      NewThread<TMessageSendingThread>(sender, target, command, argument1, argument2, text);
  thread.release()->Start();  // owned by the list from here on
  return true;
}

bool ReadCopyDataRecord(const COPYDATASTRUCT* data, TCopyDataRecord& record,
                        std::wstring& text) {
  // The size is tested before the copy, which reads a full record from lpData.
  if (!data || data->dwData != 0 || data->cbData != sizeof(TCopyDataRecord) || !data->lpData)
    return false;
  std::memcpy(&record, data->lpData, sizeof record);
  // On a wrong kind the caller's record is already overwritten, while text is untouched.
  if (record.Kind != 1) return false;
  // The bound lets a text that fills all 900 units be read whole, without a zero inside the field.
  size_t length = 0;
  while (length < std::size(record.Text) && record.Text[length] != 0) ++length;
  text.assign(reinterpret_cast<const wchar_t*>(record.Text), length);
  return true;
}

int32_t CopyDataSendingThreadCount() {
  return SendingThreads().Exists() ? SendingThreads().List().Count() : 0;
}

// GameClientCall: hands a command to the window of another running client
// with WM_COPYDATA and a fixed 1818-byte record.
//
// SendCopyDataMessage builds the record and sends it either synchronously
// (SendMessageTimeoutW, SMTO_BLOCK, 3000 ms) or from a short-lived worker
// thread that waits for the receiver without a time limit. The receiving
// side (the shell's hidden inter-process window) checks a message with
// ReadCopyDataRecord.
//
// Threads: SendCopyDataMessage is for the main thread only (another thread
// gets false and a log line); the worker threads are made, reaped and
// freed by the main thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The command record; a wire format between two processes (little-endian,
// no padding).
#pragma pack(push, 1)
struct TCopyDataRecord {
  int32_t Kind;        // always 1
  int32_t Command;
  int32_t Argument1;
  int32_t Argument2;
  uint16_t Text[900];  // UTF-16LE, zero-padded
  uint16_t Terminator; // always zero (ends the text)
};
#pragma pack(pop)
static_assert(sizeof(TCopyDataRecord) == 1818);
static_assert(offsetof(TCopyDataRecord, Text) == 16);
static_assert(offsetof(TCopyDataRecord, Terminator) == 1816);

// Commands in use.
constexpr int32_t CopyDataBringToFront = 6;

// Zero-fills the record and sets its fields. The text is copied only when it
// is not empty and at most 900 characters long; a longer text leaves the
// text field zero.
void FillCopyDataRecord(TCopyDataRecord& record, int32_t command, int32_t argument1,
                        int32_t argument2, const std::wstring& text);

// Sends the command record to target with wParam = sender. Synchronous: true
// when the receiver answered within 3000 ms (else the system error is logged
// with "SendMsgToHWnd"). Asynchronous: a worker sends it and the answer is
// true at once. False (nothing sent) when called off the main thread.
bool SendCopyDataMessage(HWND sender, HWND target, int32_t command, int32_t argument1,
                         int32_t argument2, const std::wstring& text, bool synchronous);

// The receiving side: true when the message carries a command record
// (dwData 0, cbData 1818, kind 1); the record is copied out and its text
// field read up to the first zero.
bool ReadCopyDataRecord(const COPYDATASTRUCT* data, TCopyDataRecord& record,
                        std::wstring& text);

// The number of asynchronous sending threads that still exist (finished
// ones are freed by the next send). Main thread.
int32_t CopyDataSendingThreadCount();

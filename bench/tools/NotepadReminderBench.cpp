// Benchmark of the notepad's search and the reminders' check:
//   - a search for a text that only the last of 10,000 notes of about 1 KB
//     holds, from the first note (the whole list is read), the first time
//     (the notes' lowered copies are made) and again;
//   - the 500 ms check over 20 reminders, none due (the usual tick), and
//     with one reminder due each tick (announced, the list sorted and
//     written to the data file).
// Each figure is the median of several runs, printed as "<name> <value>".
// Usage: NotepadReminderBench <runs> <folder>
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/support/BenchTiming.h"
#include "client/tools/NotepadFrm.h"
#include "client/tools/ReminderFrm.h"

namespace {

using bench::MedianMs;

void Report(const char* name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

std::wstring NoteText(int i) {
  std::wstring text = L"\u0417\u0430\u043c\u0435\u0442\u043a\u0430 " + std::to_wstring(i) +
                      L": meet the Clan at the north gate, bring arrows and bread. ";
  while (text.size() < 1024) text += L"Lorem ipsum dolor sit amet " + std::to_wstring(i) + L". ";
  text.resize(1024);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::wstring folder = argc > 2 ? std::wstring(argv[2], argv[2] + std::strlen(argv[2])) : L".";
  SetPluginDataFolderForTests(folder, L"VelClient.exe");

  TNotepadInstance notepad;
  notepad.Now = [] { return 45730.5; };
  for (int i = 0; i < 10000; ++i) notepad.NewNote().Content = NoteText(i);
  notepad.GetNote(9999).Content += L" Needle";
  TNoteHit hit;
  Report("notepad-search-10k-first", MedianMs(1, [&] {
           hit = FindInNotes(notepad.Notes, L"NEEDLE", 0, 0, 0);
         }), "ms");
  Report("notepad-search-10k", MedianMs(runs, [&] {
           hit = FindInNotes(notepad.Notes, L"NEEDLE", 0, 0, 0);
         }), "ms");
  if (hit.Note != 9999) std::printf("wrong hit %d\n", hit.Note);

  double now = 45730.5;
  uint32_t tick = 100000;
  TReminderHost host;
  host.Now = [&] { return now; };
  host.TickCount = [&] { return tick; };
  host.SettingsNick = [] { return std::wstring(L"Hero"); };
  host.PageNick = [] { return std::wstring(L"Hero"); };
  host.SendChat = [](const std::wstring&) {};
  TReminderInstance reminders(host);
  for (int i = 0; i < ReminderLimit; ++i) {
    auto r = std::make_unique<TReminderRecord>();
    r->When = now + 1 + i / 24.0;
    r->Period = 1;
    r->Content = L"reminder " + std::to_wstring(i);
    reminders.Reminders.push_back(std::move(r));
  }
  const int ticks = 10000;
  Report("reminder-check-idle-us", MedianMs(runs, [&] {
           for (int i = 0; i < ticks; ++i) {
             tick += 500;
             reminders.CheckReminders();
           }
         }) * 1000.0 / ticks, "us/tick");
  const int dueTicks = 200;
  Report("reminder-check-due-us", MedianMs(runs, [&] {
           for (int i = 0; i < dueTicks; ++i) {
             tick += 5000;
             now = reminders.Reminder(0).When + 1e-6;
             reminders.CheckReminders();
           }
         }) * 1000.0 / dueTicks, "us/tick");
  SetPluginDataFolderForTests(L"", L"");
  return 0;
}
